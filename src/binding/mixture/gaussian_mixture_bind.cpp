// GaussianMixture. Every method releases the interpreter lock around its core call.
#include "binding/mixture/gaussian_mixture_doc.hpp"
#include "binding/py/module.hpp"
#include "core/base/rng.hpp"
#include "core/mixture/gaussian_mixture.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Seeded from the calling thread's generator, which stays this thread's while the lock is released.
Status fit(GaussianMixture& m, MatrixView<double> X) { return m.fit(X, thread_rng()); }

const ClassDef<GaussianMixture> gaussian_mixture_class{
    "GaussianMixture",
    init(arg<"n_components", &GaussianMixture::n_components>(count_at_least(1)),
         arg<"max_iter", &GaussianMixture::max_iter>(count_at_least(1)),
         arg<"tol", &GaussianMixture::tol>("1e-3", at_least(0.0))),
    {
        method<"fit", &fit>("X", release_gil),
        method<"predict", &GaussianMixture::predict>("X", release_gil, as_array),
        method<"predict_proba", &GaussianMixture::predict_proba>("X", release_gil),
    },
    gaussian_mixture_doc};

}  // namespace

void add_gaussian_mixture(PyObject* module) { add_class(module, gaussian_mixture_class); }

}  // namespace velmoran::bind
