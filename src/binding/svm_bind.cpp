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
    "Each pairwise machine keeps its whole kernel matrix, n x n x 8 bytes, while that takes at\n"
    "most 1 GB (up to 11,585 rows), computed at once on the worker pool. Above that it computes\n"
    "kernel rows as its solver asks for them and keeps the most recently used in a cache that\n"
    "starts at 200 MB (at least two rows); a row that fell out is computed again, with the same\n"
    "values. The solver passes again and again over the examples whose multiplier lies strictly\n"
    "between 0 and C, so when they outnumber the rows the cache holds, it grows to hold their rows\n"
    "and a quarter more, up to a quarter of the machine's physical memory and never beyond the\n"
    "whole kernel matrix. The model is the same whatever the cache's size; only time and memory\n"
    "differ. Peak memory is thus the whole matrix up to 11,585 rows, and above that the larger of\n"
    "200 MB and n x 8 bytes x 1.25 x the largest number of such examples, plus a copy of X. On\n"
    "make_classification data with 50 standardised features (37 informative, 2 % of labels\n"
    "flipped), C=10, kernel=\"poly\": 9,000 rows hold 630 MB and take 1.9 s on 8 threads and 3.7 s\n"
    "on one (scikit-learn's SVC: 160 MB, 2.0 s); 12,000 rows hold 620 MB and take 6.2 s and 8.7 s\n"
    "(240 MB, 5.6-6.0 s); kernel=\"rbf\" on 12,000 rows 400 MB, 2.9 s and 4.6 s (180 MB, 2.6 s).\n"
    "The 20,000-row fit above holds about 320 MB at its peak, where the whole kernel matrix would\n"
    "take 3.2 GB. On 50,000 rows of those two classes the cache grows to 1.9 GB and the fit takes\n"
    "27 s on 8 threads and 40 s on one, against 16 s for scikit-learn's SVC, which caches 200 MB\n"
    "but drops examples at a bound from its passes. Where a quarter of physical memory cannot hold\n"
    "those rows, rows fall out and are computed again, which costs time; LinearSVC, or a fit on a\n"
    "subsample, is then the faster way. fit runs without the interpreter lock and computes long\n"
    "rows on the worker pool.\n"
    "\n"
    "With probability=True each pairwise sigmoid is fitted to the decision values of the\n"
    "training rows themselves, which lie further from the boundary than those of new rows,\n"
    "so probabilities lean towards 0 and 1, the more so the more closely the machines fit\n"
    "their rows (large C, large gamma). On scikit-learn's digits data, 30 % held out, the\n"
    "log-loss is 0.11 against 0.09 for scikit-learn's SVC, which calibrates by internal\n"
    "cross-validation. The class probabilities couple the pairwise ones, so the class with\n"
    "the largest probability can differ from predict's vote on rows near a boundary.\n"
    "\n"
    "The solver draws its partner examples from the C library's rand(), which nothing seeds\n"
    "and every fit in the process continues, so two fits of the same rows can differ: on\n"
    "4,000 rows x 20 columns (make_classification, 1 label in 2,000 flipped), C=100,\n"
    "predict_proba differed by up to 0.0012 between six fits in one process, predict not\n"
    "at all. A new process that makes the same calls in the same order repeats them.\n";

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
