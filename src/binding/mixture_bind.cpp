// GaussianMixture. Every method releases the interpreter lock around its core call.
#include "binding/py/module.hpp"
#include "core/base/rng.hpp"
#include "core/mixture/gaussian_mixture.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Seeded from the calling thread's generator, which stays this thread's while the lock is released.
Status fit(GaussianMixture& m, MatrixView<double> X) { return m.fit(X, thread_rng()); }

const ClassDef<GaussianMixture> gaussian_mixture_class{
    "GaussianMixture", "(n_components=1, max_iter=100, tol=1e-3)",
    init(arg<"n_components", &GaussianMixture::n_components>(), arg<"max_iter", &GaussianMixture::max_iter>(),
         arg<"tol", &GaussianMixture::tol>()),
    {
        method<"fit", &fit>("($self, X)", "X", release_gil),
        method<"predict", &GaussianMixture::predict>("($self, X)", "X", release_gil, as_array),
        method<"predict_proba", &GaussianMixture::predict_proba>("($self, X)", "X", release_gil),
    }};

}  // namespace

void add_gaussian_mixture(PyObject* module) { add_class(module, gaussian_mixture_class); }

}  // namespace velmoran::bind
