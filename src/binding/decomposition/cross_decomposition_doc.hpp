// What help() shows of PLSRegression and CCA (see binding/py/doc.hpp); included
// by cross_decomposition_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// Builds a parameter entry whose description is fixed text. PLSRegression uses it for all five
// settings, and CCA uses it for every setting except n_components. A setting that comes to affect
// a result needs its own ArgDoc here instead, or help() will keep calling it stored only.
inline ArgDoc cross_decomposition_stored_only(const char* name, const char* type) {
    // The text is the same for every caller; only name and type vary. CCA's n_components is the
    // exception, since the binding gives it a count_at_least(1) check and cca_doc describes it as
    // the number of pairs kept.
    return {name, type, "Stored only: no result depends on it."};
}

// Returns the fit and predict entries that both models share; only predict's summary and its
// return description vary between the two callers. fit's entry carries an empty returns list ({})
// so that its fifth element, the remark about a 2-D Y, lands in the remark slot and not among the
// returns. Worked case from that remark: a y of shape (n,) is refused with the quoted
// dimensionality TypeError, while y[:, None] has shape (n, 1), and predict then returns shape
// (n_samples, 1).
inline std::vector<MethodDoc> cross_decomposition_methods(const char* predict_summary, const char* predicted) {
    // A new vector is built on each call, so pls_regression_doc and cca_doc each hold their own
    // copy. The first element is fit, whose arguments X and Y must both be finite. The second is
    // predict, whose single unnamed return takes predicted as its description. pls_regression_doc
    // passes plain "predicted targets" wording, while cca_doc stresses that the result is X @
    // coefficients, uncentred and with no intercept.
    return {
        {"fit",
         "Fit the model to X and Y.",
         {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."},
          {"Y", "ndarray of float64, shape (n_samples, n_targets)",
           "Training targets, finite; always 2-D: pass y[:, None] for one target."}},
         {},
         "Y must be 2-D, one column per target, where scikit-learn also takes a 1-D y: a 1-D y\n"
         "raises TypeError (\"argument 'Y': dimensionality mismatch: expected 2 dimensions, got\n"
         "1\"). For one target pass y[:, None]; predict then returns one column."},
        {"predict",
         predict_summary,
         {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
         {{"", "ndarray of float64, shape (n_samples, n_targets)", predicted}}},
    };
}

// ---- PLSRegression ----

inline const ClassDoc pls_regression_doc{
    .summary = "Linear regression of several targets on centred data (the least-squares solution).",
    .description =
        "fit centres X and Y by their column means and takes the minimum-norm least-squares\n"
        "coefficients from X to Y; predict returns (X - x_mean) @ coefficients + y_mean. Y is\n"
        "2-D (y[:, None] for one target); no latent components are formed (see Notes).",
    .parameters =
        {
            cross_decomposition_stored_only("n_components", "int"),
            cross_decomposition_stored_only("scale", "bool"),
            cross_decomposition_stored_only("max_iter", "int"),
            cross_decomposition_stored_only("tol", "float"),
            cross_decomposition_stored_only("copy", "bool"),
        },
    .methods = cross_decomposition_methods("Predict the targets of each row of X.", "The predicted targets."),
    .notes =
        "The coefficients are the minimum-norm least-squares solution on centred data, the\n"
        "answer of numpy.linalg.lstsq on X and Y less their means, to 1e-8: n_components, scale,\n"
        "max_iter, tol and copy are stored only, and no latent components are formed. With 80\n"
        "training rows of 60 noisy columns driven by 2 factors, the held-out R^2 is 0.73 for every\n"
        "n_components, where a partial least squares fit of 2 components reaches 0.91. To regress\n"
        "on a few components, reduce X first, for example with PCA(n_components=2) and this class\n"
        "on its output (0.92 here).\n"
        "\n"
        "Columns that add nothing (a constant column, a full one-hot block, a column repeated or\n"
        "the total of others) are settled as lstsq settles them: squared singular values at or\n"
        "below 1e-12 count as zero, as do the one direction that the centring empties and\n"
        "directions at rounding level, so such a column changes no prediction on rows made the\n"
        "same way. The fit works in the smaller of the two Gram spaces, n x n with fewer rows\n"
        "than columns, else p x p: the Gram matrix of the centred data, solved by Cholesky and\n"
        "refined against the residual, or, where X is too ill-conditioned or rank-deficient for\n"
        "that matrix to resolve, an orthogonal factorisation of X: with column pivoting where it\n"
        "finds a clear rank, else a QR factorisation and the SVD of its triangle. On one thread,\n"
        "200 x 5,000 fits in 0.016 s, or 0.07 s where X has rank 20 (orthogonal route), 1,000 x\n"
        "5,000 in 0.42 s and 1,000 x 1,000 in 0.59 s (numpy lstsq 0.67 s); 1,000 rows of 1,000\n"
        "one-hot columns (rank 620) in 1.1 s (lstsq 0.59 s). With as many columns as rows or\n"
        "more, such a fit passes through every training row, so predict on the training X returns\n"
        "Y: score it on held-out rows.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import PLSRegression\n"
        ">>> X = np.random.default_rng(0).normal(size=(20, 3))\n"
        ">>> y = X @ np.array([1.0, 2.0, -1.0]) + 3.0\n"
        ">>> model = PLSRegression()\n"
        ">>> model.fit(X, y[:, None])\n"
        ">>> pred = model.predict(X[:2])\n"
        ">>> pred.shape\n"
        "(2, 1)\n"
        ">>> bool(np.allclose(pred[:, 0], y[:2]))\n"
        "True\n",
};

// ---- CCA ----

inline const ClassDoc cca_doc{
    .summary = "Paired directions of X and Y from the singular vectors of their cross-covariance.",
    .description =
        "fit takes the n_components leading singular vector pairs of the centred cross-covariance\n"
        "X.T @ Y and keeps the sum of their outer products as the coefficients; predict returns\n"
        "X @ coefficients, on raw X (see Notes).",
    .parameters =
        {
            {"n_components", "int", "Number of singular vector pairs kept."},
            cross_decomposition_stored_only("scale", "bool"),
            cross_decomposition_stored_only("max_iter", "int"),
            cross_decomposition_stored_only("tol", "float"),
            cross_decomposition_stored_only("copy", "bool"),
        },
    .methods = cross_decomposition_methods("Map the rows of X to Y's columns through the kept pairs.",
                                           "X @ coefficients: not centred, no intercept, not in Y's units."),
    .notes =
        "The directions are the leading singular vector pairs of the cross-covariance of X and\n"
        "Y: they maximise the covariance of the paired projections, not their correlation, so\n"
        "columns of large variance dominate them. For canonical (correlation-maximising)\n"
        "directions, whiten each side first, for example by PCA with whitening that keeps\n"
        "every component. predict returns X times the sum of the pairs' outer products: it works\n"
        "on raw X, not centred, adds no intercept and is not in Y's units (the pairs have unit\n"
        "length; the singular values are not used). With X and Y away from the origin, the\n"
        "held-out R^2 of predict against Y is -396; centring X by its training means and adding\n"
        "Y's gives 0.79. To predict Y from X, use PLSRegression (0.98 on the same data).\n"
        "\n"
        "scale, max_iter, tol and copy are stored only: the pairs come from the singular vectors\n"
        "of the raw cross-covariance, unscaled, whatever they say. CCA(scale=False, max_iter=1,\n"
        "tol=10) predicts as the defaults do, 2e-9 apart on 40 rows, as two fits with the\n"
        "defaults are (the solver starts from an unseeded draw).\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import CCA\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(20, 3))\n"
        ">>> Y = np.column_stack([X[:, 0] + 0.1 * rng.normal(size=20), X[:, 1]])\n"
        ">>> model = CCA(n_components=1)\n"
        ">>> model.fit(X, Y)\n"
        ">>> model.predict(X).shape\n"
        "(20, 2)\n",
};

}  // namespace velmoran::bind
