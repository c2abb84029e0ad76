// GaussianMixture. Every method releases the interpreter lock around its core call.
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "core/base/rng.hpp"
#include "core/mixture/gaussian_mixture.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

GaussianMixture new_gaussian_mixture(Call& call) {
    auto [n_components, max_iter, tol] = call.args(arg<std::uint64_t>("n_components", 1),
                                                   arg<std::uint64_t>("max_iter", 100), arg<double>("tol", 1e-3));
    GaussianMixture m;
    m.n_components = n_components;
    m.max_iter = max_iter;
    m.tol = tol;
    return m;
}

void gaussian_mixture_fit(GaussianMixture& m, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    // Seeded from the calling thread's generator, which stays this thread's while the lock is released.
    unwrap(without_gil([&] { return m.fit(X.view, thread_rng()); }));
}

Ref gaussian_mixture_predict(const GaussianMixture& m, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_array(unwrap(without_gil([&] { return m.predict(X.view); })));
}

Ref gaussian_mixture_predict_proba(const GaussianMixture& m, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return m.predict_proba(X.view); })));
}

const ClassDef<GaussianMixture> gaussian_mixture_class{
    "GaussianMixture", "(n_components=1, max_iter=100, tol=1e-3)", constructor<&new_gaussian_mixture>(),
    {
        method<"fit", &gaussian_mixture_fit>("($self, X)"),
        method<"predict", &gaussian_mixture_predict>("($self, X)"),
        method<"predict_proba", &gaussian_mixture_predict_proba>("($self, X)"),
    }};

}  // namespace

void add_gaussian_mixture(PyObject* module) { add_class(module, gaussian_mixture_class); }

}  // namespace velmoran::bind
