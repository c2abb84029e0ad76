// What help() shows of GaussianMixture (see binding/py/doc.hpp); included by
// gaussian_mixture_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ClassDoc;

// help() text for GaussianMixture, passed as the last argument of gaussian_mixture_class in
// gaussian_mixture_bind.cpp. Its parameter entries follow that class's init arguments by name and
// order: n_components and max_iter (each at least 1), then tol (default "1e-3", at least 0).
// Renaming or adding an argument there needs the matching entry here. fit takes no seed and draws
// from thread_rng(), so component numbers vary between fits. For that reason the example checks
// only that the first 20 rows share one label and the last 20 another, and checks row sums with
// allclose rather than fixed labels.
inline const ClassDoc gaussian_mixture_doc{
    .summary = "Fit a mixture of Gaussians with full covariances by expectation-maximisation.",
    .description =
        "fit starts the means from rows drawn by squared-distance seeding, unseeded, and\n"
        "alternates the expectation and maximisation steps until the log-likelihood settles or\n"
        "max_iter is reached. predict gives each row its most probable component; predict_proba\n"
        "the probability of every component.",
    .parameters =
        {
            {"n_components", "int", "Number of Gaussian components."},
            {"max_iter", "int", "Most expectation-maximisation iterations."},
            {"tol", "float",
             "Stop once the log-likelihood of the training rows (their sum, not their mean)\n"
             "changes by less than tol between iterations."},
        },
    .methods =
        {
            {"fit",
             "Fit the mixture to the rows of X.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."}}},
            {"predict",
             "Give each row of X its most probable component.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
             {{"", "ndarray of uint64, shape (n_samples,)", "Index of each row's component."}}},
            {"predict_proba",
             "The probability of every component for each row of X, weights included.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
             {{"", "ndarray of float64, shape (n_samples, n_components)", "Each row sums to 1."}}},
        },
    .notes =
        "Each fit makes one start, from means seeded with an unseeded generator, and\n"
        "expectation-maximisation only reaches the optimum nearest to it: fits of the same data\n"
        "differ, and now and then one merges two groups and splits another (on the iris data\n"
        "with 3 components, 2 fits in 10 agree far worse with the species than the rest). Fit\n"
        "several times and keep the fit that scores best on a measure of your own, such as the\n"
        "log-likelihood of held-out rows or a silhouette score of its labels.\n"
        "\n"
        "Each component's covariance gets a fixed 1e-6, in X's squared units, added to its\n"
        "diagonal after the scatter is divided by the component's weight in rows, so a column\n"
        "without spread (constant, or constant within each group) has that variance in every\n"
        "component and moves no label. The 1e-6 does nothing against columns in ordinary\n"
        "units, it blurs columns in small units: on the iris data the median adjusted Rand\n"
        "index of 20 fits is 0.90, with the columns times 1e-3 0.57 and times 1e-4 0.00.\n"
        "Scale the columns to unit variance first (StandardScaler).\n"
        "\n"
        "With fewer rows than columns (n < d) each covariance is that 1e-6 times\n"
        "the identity plus a term of rank below n, and is kept in that form: an iteration\n"
        "costs about n x n x d per component instead of eliminating d x d matrices (d**3),\n"
        "and no d x d matrix is held. Two groups of 200 x 5,000 fit in 0.2 s (eliminating\n"
        "took 380 s) with the weights, means and labels of the elimination to 1e-8. Each\n"
        "component's density is then all but confined to the span of its rows, so no row\n"
        "moves after the first step, which gives each row to its nearest seeded mean, and\n"
        "on new rows of those groups every probability of predict_proba was exactly 0 or 1.\n"
        "For graded probabilities and groups that EM refines, reduce the columns first (PCA).\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import GaussianMixture\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.vstack([rng.normal(0, 1, (20, 2)), rng.normal(8, 1, (20, 2))])\n"
        ">>> model = GaussianMixture(n_components=2)\n"
        ">>> model.fit(X)\n"
        ">>> labels = model.predict(X)\n"
        ">>> bool((labels[:20] == labels[0]).all() and (labels[20:] != labels[0]).all())\n"
        "True\n"
        ">>> proba = model.predict_proba(X)\n"
        ">>> proba.shape, bool(np.allclose(proba.sum(axis=1), 1.0))\n"
        "((40, 2), True)\n",
};

}  // namespace velmoran::bind
