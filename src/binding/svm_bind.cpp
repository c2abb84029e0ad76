// SVC: the kernel support vector classifier. Its fit runs without the
// interpreter lock; prediction keeps it.
#include "binding/py/module.hpp"
#include "binding/svm_doc.hpp"
#include "core/svm/svc.hpp"

namespace velmoran::py {

// gamma: a str as given, or any real number but a bool.
template <>
struct From<GammaSetting> {
    static GammaSetting convert(PyObject* o) {
        if (PyUnicode_Check(o)) return From<std::string>::convert(o);
        if (PyBool_Check(o) || !PyNumber_Check(o)) raise_expected("a str or a real number", o);
        return From<double>::convert(o);
    }
};

}  // namespace velmoran::py

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The scale as it was given: the text, or the number as a float.
Ref gamma(const SVC& self) {
    return std::visit([](const auto& value) { return to_python(value); }, self.gamma);
}

const ClassDef<SVC> svc_class{
    "SVC",
    init<&settings_checked<SVC>>(arg<"C", &SVC::C>(above(0.0)), arg<"kernel", &SVC::kernel>(),
                                 arg<"degree", &SVC::degree>(count_at_least(1)), arg<"gamma", &SVC::gamma>("\"scale\""),
                                 arg<"coef0", &SVC::coef0>(finite_number()), arg<"probability", &SVC::probability>(),
                                 arg<"eps", &SVC::eps>("1e-3", at_least(0.0)),
                                 arg<"max_iter", &SVC::max_iter>(count_at_least(0))),
    {
        method<"fit", &SVC::fit>("X", "y", release_gil),
        method<"predict", &SVC::predict>("X"),
        method<"predict_proba", &SVC::predict_proba>("X"),
        field<"classes_", &SVC::classes>(as_array),
        getter<"gamma", &gamma>(),
    },
    svc_doc,
};

}  // namespace

void bind_svm(PyObject* module) { add_class(module, svc_class); }

}  // namespace velmoran::bind
