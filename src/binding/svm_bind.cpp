// SVC: the kernel support vector classifier. Its fit runs without the
// interpreter lock; prediction keeps it.
#include "binding/py/module.hpp"
#include "core/svm/svc.hpp"

namespace velmoran::py {

// gamma: a str as given, or any real number but a bool.
template <>
struct From<GammaSetting> {
    static GammaSetting convert(PyObject* o) {
        if (PyUnicode_Check(o)) return From<std::string>::convert(o);
        if (PyBool_Check(o) || !PyNumber_Check(o))
            raise(PyExc_TypeError, "'" + type_name(o) + "' object is neither a str nor a real number");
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

constexpr const char* svc_doc =
    "kernel is \"rbf\" or \"poly\"; any other name, \"linear\" and \"sigmoid\" included, fails at fit with\n"
    "\"Unsupported kernel type\". For a linear kernel use LinearSVC: on two classes of 20,000 rows x 16\n"
    "features it fits in 0.19 s (held-out accuracy 0.926), where kernel=\"poly\" with degree=1 and\n"
    "coef0=0.0 (the same kernel) takes 10 s. There is no sigmoid kernel; \"rbf\" is the usual choice.\n"
    "\n"
    "gamma is \"scale\", \"auto\", a number (float or int, as a grid passes it) or a number written as\n"
    "text; the gamma property gives it back as it was given, a number as a float.\n"
    "\n"
    "C and gamma must be finite numbers above 0, degree at least 1, coef0 finite, eps finite and 0\n"
    "or more, max_iter 0 or more (0 runs no solver pass, and every decision value is 0): the\n"
    "constructor refuses other values with a ValueError naming the range, and fit refuses a gamma\n"
    "text whose number lies outside it.\n"
    "\n"
    "Each pairwise machine computes kernel rows as its solver asks for them and keeps the most recently\n"
    "used in a cache of 200 MB (at least two rows); a row that fell out is computed again, with the same\n"
    "values. So memory stays bounded at any row count: the 20,000-row fit above holds about 210 MB at\n"
    "its peak, where the whole kernel matrix would take 3.2 GB, and 50,000 rows hold about 220 MB.\n"
    "Recomputed rows cost time where the cache holds few rows: on 50,000 rows of those two classes the\n"
    "fit takes 30 s on 8 threads and 130 s on one, against 16 s for scikit-learn's SVC, which also\n"
    "caches 200 MB but drops examples at a bound from its passes. For such sizes LinearSVC, or a fit on\n"
    "a subsample, is the faster way. fit runs without the interpreter lock and computes long rows on\n"
    "the worker pool.\n"
    "\n"
    "With probability=True each pairwise sigmoid is fitted to the decision values of the\n"
    "training rows themselves, which lie further from the boundary than those of new rows,\n"
    "so probabilities lean towards 0 and 1, the more so the more closely the machines fit\n"
    "their rows (large C, large gamma). On scikit-learn's digits data, 30 % held out, the\n"
    "log-loss is 0.11 against 0.09 for scikit-learn's SVC, which calibrates by internal\n"
    "cross-validation. The class probabilities couple the pairwise ones, so the class with\n"
    "the largest probability can differ from predict's vote on rows near a boundary.\n";

const ClassDef<SVC> svc_class{
    "SVC",
    init<&settings_checked<SVC>>(arg<"C", &SVC::C>(), arg<"kernel", &SVC::kernel>(), arg<"degree", &SVC::degree>(),
                                 arg<"gamma", &SVC::gamma>("\"scale\""), arg<"coef0", &SVC::coef0>(),
                                 arg<"probability", &SVC::probability>(), arg<"eps", &SVC::eps>("1e-3"),
                                 arg<"max_iter", &SVC::max_iter>()),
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
