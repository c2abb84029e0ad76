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
    "used in a cache that starts at 200 MB (at least two rows); a row that fell out is computed again,\n"
    "with the same values. The solver passes again and again over the examples whose multiplier lies\n"
    "strictly between 0 and C, so when they outnumber the rows the cache holds, it grows to hold their\n"
    "rows and a quarter more, up to a quarter of the machine's physical memory and never beyond the\n"
    "whole kernel matrix. The model is the same whatever the cache's size; only time and memory differ.\n"
    "Peak memory is thus the larger of 200 MB and n x 8 bytes x 1.25 x the largest number of such\n"
    "examples, plus a copy of X: on 12,000 rows of 50 standardised features\n"
    "(make_classification with 37 informative, 2 % of labels flipped), C=10, the fit holds\n"
    "620 MB and takes 8.1 s with kernel=\"poly\" (scikit-learn's SVC: 240 MB, 5.7 s) and 400 MB,\n"
    "3.5 s with \"rbf\" (180 MB, 2.4 s), on one thread. The 20,000-row\n"
    "fit above holds about 320 MB at its peak, where the whole kernel matrix would take 3.2 GB. On\n"
    "50,000 rows of those two classes the cache grows to 1.9 GB and the fit takes 26 s on 8 threads\n"
    "and 38 s on one, against 16 s for scikit-learn's SVC, which caches 200 MB but drops examples at\n"
    "a bound from its passes. Where a quarter of physical memory cannot hold those rows, rows fall out\n"
    "and are computed again, which costs time; LinearSVC, or a fit on a subsample, is then the faster\n"
    "way. fit runs without the interpreter lock and computes long rows on the worker pool.\n"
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
