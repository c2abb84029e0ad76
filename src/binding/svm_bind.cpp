// SVC: the kernel support vector classifier. Every method keeps the interpreter lock.
#include "binding/py/module.hpp"
#include "core/svm/svc.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

constexpr const char* svc_doc =
    "With probability=True each pairwise sigmoid is fitted to the decision values of the\n"
    "training rows themselves, which lie further from the boundary than those of new rows,\n"
    "so probabilities lean towards 0 and 1, the more so the more closely the machines fit\n"
    "their rows (large C, large gamma). On scikit-learn's digits data, 30 % held out, the\n"
    "log-loss is 0.11 against 0.09 for scikit-learn's SVC, which calibrates by internal\n"
    "cross-validation. The class probabilities couple the pairwise ones, so the class with\n"
    "the largest probability can differ from predict's vote on rows near a boundary.\n";

const ClassDef<SVC> svc_class{
    "SVC",
    init(arg<"C", &SVC::C>(), arg<"kernel", &SVC::kernel>(), arg<"degree", &SVC::degree>(), arg<"gamma", &SVC::gamma>(),
         arg<"coef0", &SVC::coef0>(), arg<"probability", &SVC::probability>(), arg<"eps", &SVC::eps>("1e-3"),
         arg<"max_iter", &SVC::max_iter>()),
    {
        method<"fit", &SVC::fit>("X", "y"),
        method<"predict", &SVC::predict>("X"),
        method<"predict_proba", &SVC::predict_proba>("X"),
        field<"classes_", &SVC::classes>(as_array),
    },
    svc_doc,
};

}  // namespace

void bind_svm(PyObject* module) { add_class(module, svc_class); }

}  // namespace velmoran::bind
