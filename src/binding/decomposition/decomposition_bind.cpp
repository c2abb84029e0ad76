// PCA and DictionaryLearning. PCA computes without the interpreter lock;
// DictionaryLearning holds it throughout.
#include "binding/py/module.hpp"
#include "core/decomposition/dictionary_learning.hpp"
#include "core/decomposition/pca.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

constexpr const char* pca_doc =
    "The components are the leading eigenvectors of the covariance matrix, exact to\n"
    "rounding (within 1e-8 of an SVD of the centred data wherever an explained variance\n"
    "lies 1 % from its neighbours), by decreasing variance, each with its largest-magnitude\n"
    "entry positive. With at least as many rows as columns they come from the p x p\n"
    "covariance; with fewer (spectra, gene panels), from the n x n Gram matrix of the\n"
    "centred rows, mapped back through those rows and normalised, so nothing of p x p is\n"
    "formed: at 200 x 5,000 with 10 components a fit takes 0.03 s and 10 MB. Either matrix\n"
    "is reduced to tridiagonal form where many components are asked for (at 1,001 x 1,000\n"
    "with 200 components, 1.3 s on one thread, as a full SVD), or searched by block Krylov\n"
    "iteration until every pair's residual is below 1e-10 of its eigenvalue or stops falling\n"
    "at rounding level where few are; neither stops at a pass limit, so no fit returns\n"
    "unsettled components. (Block power iteration on the covariance, stopped after 200\n"
    "passes, left 138 of those 200 components below a cosine of 0.99 to the exact ones in\n"
    "30 s.) random_state seeds only the start vectors of the eigensolver and the components\n"
    "past the rank (None counts as 0, so fits repeat).\n"
    "\n"
    "Components past the data's rank (beyond the number of rows less one, or beyond the\n"
    "independent columns) have an explained variance of exactly 0: each is a unit\n"
    "direction orthogonal to the earlier ones, any such direction, and the training rows\n"
    "score about 0 on it.\n";

const ClassDef<PCA> pca_class{
    "PCA",
    init(arg<"n_components", &PCA::n_components>(count_at_least(1)), arg<"random_state", &PCA::random_state>()),
    {
        method<"fit", &PCA::fit>("X", release_gil),
        method<"transform", &PCA::transform>("X", release_gil),
        method<"fit_transform", &PCA::fit_transform>("X", release_gil),
        method<"inverse_transform", &PCA::inverse_transform>("X", release_gil),
        field<"mean_", &PCA::mean>(),
        field<"components_", &PCA::components>(),
        field<"explained_variance_", &PCA::explained_variance>(),
        field<"explained_variance_ratio_", &PCA::explained_variance_ratio>(),
    },
    pca_doc,
};

using DL = DictionaryLearning;

constexpr const char* dictionary_learning_doc =
    "alpha, fit_algorithm, transform_algorithm, transform_alpha and n_jobs are stored only:\n"
    "fits that differ in them give the same atoms and codes, bit for bit. Codes come from\n"
    "orthogonal matching pursuit, which adds atoms until the residual vanishes, so alpha\n"
    "does not make them sparse: on 500 digit images with n_components=32, every code uses\n"
    "all 32 atoms for any alpha, where a lasso coding with alpha=10 uses 3.5 on average.\n"
    "The number of atoms bounds each code's non-zeros: for sparse codes, learn fewer atoms\n"
    "(n_components=10: 10 per code, relative reconstruction error 0.26).\n"
    "\n"
    "A fit stops once the mean squared reconstruction error of a row falls below tol, in\n"
    "X's squared units: for data in other units scale tol along (tol=1e-8 * s**2 for X\n"
    "in units of s), or a fit in small units stops where the same data in unit scale go on.\n";

const ClassDef<DictionaryLearning> dictionary_learning_class{
    "DictionaryLearning",
    init(arg<"n_components", &DL::n_components>(count_at_least(1)), arg<"alpha", &DL::alpha>(at_least(0.0)),
         arg<"max_iter", &DL::max_iter>(count_at_least(1)), arg<"tol", &DL::tol>("1e-8", at_least(0.0)),
         arg<"fit_algorithm", &DL::fit_algorithm>("..."), arg<"transform_algorithm", &DL::transform_algorithm>("..."),
         arg<"transform_alpha", &DL::transform_alpha>(), arg<"n_jobs", &DL::n_jobs>(),
         arg<"random_state", &DL::random_state>()),
    {
        method<"fit", &DL::fit>("X"),
        method<"transform", &DL::transform>("X"),
        field<"components_", &DL::components>(),
    },
    dictionary_learning_doc,
};

}  // namespace

void bind_decomposition(PyObject* module) {
    add_class(module, pca_class);
    add_class(module, dictionary_learning_class);
}

}  // namespace velmoran::bind
