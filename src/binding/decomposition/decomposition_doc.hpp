// What help() shows of PCA and DictionaryLearning (see binding/py/doc.hpp);
// included by decomposition_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;

// ---- PCA ----

inline const ArgDoc pca_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                          "Rows with the columns seen by fit."};
// Shared by PCA's fit and fit_transform and by DictionaryLearning's fit, so its wording must suit
// both classes. Inputs to transform use pca_X instead, which asks only for the columns seen by fit
// and not for finite values.
inline const ArgDoc pca_training_X{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."};
inline const ArgDoc pca_scores{"", "ndarray of float64, shape (n_samples, n_components)",
                               "Each row's coordinates along the components."};

// The attribute names here must match the field names that pca_class exposes, since help() lists
// them from this table and not from the binding. inverse_transform documents its own X, of shape
// (n_samples, n_components), because its input is a set of scores and not a set of rows. The
// example's printed explained_variance_ratio_ of [0.94 0.06] follows from the column scales 3.0,
// 1.0 and 0.1 applied to seed-0 normal draws. Changing the seed or the scales changes the doctest
// output.
inline const ClassDoc pca_doc{
    .summary = "Principal component analysis: project rows onto the directions of largest variance.",
    .description =
        "fit learns the column means and the n_components leading eigenvectors of the covariance\n"
        "matrix (the components), by decreasing variance. transform maps rows to (X - mean_) @\n"
        "components_.T, inverse_transform maps coordinates back to Z @ components_ + mean_.",
    .parameters =
        {
            {"n_components", "int",
             "Number of components kept, at most n_features (fit refuses more); components past\n"
             "the data's rank have explained variance 0."},
            {"random_state", "int or None",
             "Seed of the eigensolver's start vectors and of the components past the rank; None\n"
             "counts as 0, so fits repeat."},
        },
    .attributes =
        {
            {"components_", "ndarray of float64, shape (n_components, n_features) or None",
             "The components, one unit vector a row, each with its largest-magnitude entry positive;\n"
             "None before fit."},
            {"explained_variance_", "ndarray of float64, shape (n_components,) or None",
             "Variance of the training rows along each component (divided by n - 1)."},
            {"explained_variance_ratio_", "ndarray of float64, shape (n_components,) or None",
             "explained_variance_ over the total variance of the columns."},
            {"mean_", "ndarray of float64, shape (n_features,) or None", "Each column's training mean."},
        },
    .methods =
        {
            {"fit", "Learn the mean and the components from X.", {pca_training_X}},
            {"transform", "Project the rows of X onto the components.", {pca_X}, {pca_scores}},
            {"fit_transform", "Fit on X, then transform X.", {pca_training_X}, {pca_scores}},
            {"inverse_transform",
             "Map coordinates along the components back to rows of the original columns.",
             {{"X", "ndarray of float64, shape (n_samples, n_components)", "Coordinates, as transform returns them."}},
             {{"", "ndarray of float64, shape (n_samples, n_features)",
               "The rows, within the span of the components."}}},
        },
    .notes =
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
        "score about 0 on it.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import PCA\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(50, 3)) * [3.0, 1.0, 0.1]\n"
        ">>> pca = PCA(n_components=2)\n"
        ">>> Z = pca.fit_transform(X)\n"
        ">>> Z.shape, pca.components_.shape\n"
        "((50, 2), (2, 3))\n"
        ">>> print(np.round(pca.explained_variance_ratio_, 2))\n"
        "[0.94 0.06]\n"
        ">>> pca.inverse_transform(Z).shape\n"
        "(50, 3)\n",
};

// ---- DictionaryLearning ----

inline const ClassDoc dictionary_learning_doc{
    .summary = "Learn a dictionary of unit-length atoms whose combinations code the rows.",
    .description =
        "fit starts the atoms from training rows drawn with random_state, then alternates coding\n"
        "every row by orthogonal matching pursuit with updating the atoms one by one. transform\n"
        "codes rows against the learned atoms: X is about transform(X) @ components_.",
    .parameters =
        {
            {"n_components", "int or None", "Number of atoms; None takes min(n_samples, n_features) at fit."},
            {"alpha", "float", "Stored only: the codes are not made sparse by it (see Notes)."},
            {"max_iter", "int", "Most rounds of coding and atom updates."},
            {"tol", "float",
             "Stop once the mean squared reconstruction error of a row is below tol, in X's squared\n"
             "units."},
            {"fit_algorithm", "str", "Stored only.", "\"lars\""},
            {"transform_algorithm", "str", "Stored only: codes always come from orthogonal matching pursuit.",
             "\"omp\""},
            {"transform_alpha", "float or None", "Stored only."},
            {"n_jobs", "int or None", "Stored only: everything runs on the calling thread."},
            {"random_state", "int or None",
             "Seed of the rows the atoms start from; None counts as 42, so fits repeat."},
        },
    .attributes =
        {
            {"components_", "ndarray of float64, shape (n_components, n_features) or None",
             "The atoms, one unit-length row each; None before fit."},
        },
    .methods =
        {
            {"fit", "Learn the atoms from the rows of X.", {pca_training_X}},
            {"transform",
             "Code each row of X against the atoms.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
             {{"", "ndarray of float64, shape (n_samples, n_components)",
               "Each row's code: its weight on every atom."}}},
        },
    .notes =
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
        "in units of s), or a fit in small units stops where the same data in unit scale go on.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import DictionaryLearning\n"
        ">>> X = np.random.default_rng(0).normal(size=(10, 4))\n"
        ">>> model = DictionaryLearning(n_components=3, random_state=0)\n"
        ">>> model.fit(X)\n"
        ">>> model.components_.shape\n"
        "(3, 4)\n"
        ">>> print(np.round(np.linalg.norm(model.components_, axis=1), 6))\n"
        "[1. 1. 1.]\n"
        ">>> model.transform(X).shape\n"
        "(10, 3)\n",
};

}  // namespace velmoran::bind
