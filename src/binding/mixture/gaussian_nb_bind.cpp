// GaussianNB. Every method releases the interpreter lock around its core call.
#include "binding/mixture/gaussian_nb_doc.hpp"
#include "binding/py/module.hpp"
#include "core/mixture/gaussian_nb.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// GaussianNB is built with no constructor arguments, and partial_fit's classes defaults to None
// through std::nullopt. Every method releases the lock, and predict's result is returned as a
// NumPy array.
const ClassDef<GaussianNB> gaussian_nb_class{
    "GaussianNB",
    init<GaussianNB>(),
    {
        method<"fit", &GaussianNB::fit>("X", "y", release_gil),
        method<"partial_fit", &GaussianNB::partial_fit>("X", "y", param("classes", std::nullopt), release_gil),
        method<"predict", &GaussianNB::predict>("X", release_gil, as_array),
        method<"predict_proba", &GaussianNB::predict_proba>("X", release_gil),
    },
    gaussian_nb_doc};

}  // namespace

// Registers GaussianNB on the module. module.cpp calls this as one of its registration steps,
// between bind_ensemble and bind_svm.
void bind_naive_bayes(PyObject* module) { add_class(module, gaussian_nb_class); }

}  // namespace velmoran::bind
