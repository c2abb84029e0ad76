// GaussianMixture. Every method releases the interpreter lock around its core call.
#include "binding/py/module.hpp"
#include "core/base/rng.hpp"
#include "core/mixture/gaussian_mixture.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Seeded from the calling thread's generator, which stays this thread's while the lock is released.
Status fit(GaussianMixture& m, MatrixView<double> X) { return m.fit(X, thread_rng()); }

constexpr const char* gaussian_mixture_doc =
    "Each fit makes one start, from means seeded with an unseeded generator, and\n"
    "expectation-maximisation only reaches the optimum nearest to it: fits of the same data\n"
    "differ, and now and then one merges two groups and splits another (on the iris data\n"
    "with 3 components, 2 fits in 10 agree far worse with the species than the rest). Fit\n"
    "several times and keep the fit that scores best on a measure of your own, such as the\n"
    "log-likelihood of held-out rows or a silhouette score of its labels.\n"
    "\n"
    "Each component's covariance gets a fixed 1e-6, in X's squared units, added to its\n"
    "diagonal before it is divided by the component's weight in rows: nothing against\n"
    "columns in ordinary units, it blurs columns in small units. On the iris data the\n"
    "median adjusted Rand index of 10 fits is 0.90, with the columns times 1e-3 0.61 and\n"
    "times 1e-4 0.00. Scale the columns to unit variance first (StandardScaler).\n"
    "\n"
    "With fewer rows than columns (n < d) each covariance is that 1e-6 / weight times\n"
    "the identity plus a term of rank below n, and is kept in that form: an iteration\n"
    "costs about n x n x d per component instead of eliminating d x d matrices (d**3),\n"
    "and no d x d matrix is held. Two groups of 200 x 5,000 fit in 0.2 s (eliminating\n"
    "took 380 s) with the weights, means and labels of the elimination to 1e-8. Each\n"
    "component's density is then all but confined to the span of its rows, so no row\n"
    "moves after the first step, which gives each row to its nearest seeded mean, and\n"
    "on new rows of those groups every probability of predict_proba was exactly 0 or 1.\n"
    "For graded probabilities and groups that EM refines, reduce the columns first (PCA).\n";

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
