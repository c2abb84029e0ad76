// What help() shows of SurrogateOptimizer (see binding/py/doc.hpp); included by
// surrogate_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// The notes warn that a missing value is filled from its column's mean and that alpha depends on
// column scale. The diabetes figures show R^2 falling from 0.39 to 0.00 when the columns are
// shrunk by 1e-3. They also tell users which errors reach them as RuntimeError.
inline const char* const surrogate_notes =
    "NaN in X marks a missing value, replaced by its column's mean as Ridge does;\n"
    "infinity is refused.\n"
    "\n"
    "alpha is Ridge's penalty on the coefficients, which are in y's units per unit of X:\n"
    "on scikit-learn's diabetes data, standardised, 30 % held out, predict reaches a\n"
    "held-out R^2 of 0.39 at alpha=1, and with the columns times 1e-3 0.00. Scale the\n"
    "columns first (StandardScaler).\n"
    "\n"
    "With fewer points than parameters the ridge works from the points' side as Ridge\n"
    "does: 200 points of 5,000 parameters fit in 0.02 s and 10 MB.\n"
    "\n"
    "The ridge's messages (bad input to fit, predicting before fit, a column count unlike\n"
    "fit's) are raised as RuntimeError, not ValueError; X_candidates without rows raises\n"
    "ValueError.\n";

// Shared by predict and predict_with_uncertainty, the two methods that take observed-style points
// as X.
inline const py::ArgDoc surrogate_points{"X", "ndarray of float64, shape (n_points, n_params)",
                                         "Parameter points, one per row, with the columns seen by fit."};

// The example's uncertainty values follow the description's rule. With observed points 0, 1, 2 and
// 3, the point 1.5 is 0.5 from its nearest point and 1.5 from its farthest, giving 0.333. The
// point 6.0 is 3 from its nearest and 6 from its farthest, giving 0.5. suggest_next returns row 1,
// the 6.0 candidate, which has the largest uncertainty of the three.
inline const py::ClassDoc surrogate_optimizer_doc{
    .summary = "A ridge surrogate of a black-box objective that suggests the next point to try.",
    .description =
        "fit regresses the observed objective values on their parameter points and keeps the points;\n"
        "a point's uncertainty is its distance to the nearest observed point over that to the\n"
        "farthest, in [0, 1]. suggest_next picks the candidate of largest mean + kappa * uncertainty.",
    .parameters =
        {
            {"alpha", "float", "The ridge's penalty on the coefficients."},
            {"kappa", "float", "Weight of the uncertainty against the predicted mean: larger explores more."},
        },
    .methods =
        {
            {"fit",
             "Fit the surrogate to the observed points and values; replaces the earlier ones.",
             {{"X", "ndarray of float64, shape (n_points, n_params)", "Observed parameter points."},
              {"y", "ndarray of float64, shape (n_points,)", "Their objective values (larger is better)."}}},
            {"predict",
             "The surrogate's predicted objective of each point.",
             {surrogate_points},
             {{"", "ndarray of float64, shape (n_points,)", "The ridge prediction."}}},
            {"predict_with_uncertainty",
             "The predicted objective and the uncertainty of each point.",
             {surrogate_points},
             {{"mean", "ndarray of float64, shape (n_points,)", "The ridge prediction."},
              {"uncertainty", "ndarray of float64, shape (n_points,)",
               "Nearest over farthest distance to the observed points: 0 at an observed point."}}},
            {"suggest_next",
             "The row of X_candidates with the largest mean + kappa * uncertainty.",
             {{"X_candidates", "ndarray of float64, shape (n_candidates, n_params)",
               "Candidate points, at least one."}},
             {{"", "int", "Row number of the chosen candidate; the first of equal scores."}}},
        },
    .notes = surrogate_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SurrogateOptimizer\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0]])\n"
        ">>> opt = SurrogateOptimizer(alpha=1.0, kappa=1.96)\n"
        ">>> opt.fit(X, np.array([0.0, 1.0, 2.0, 3.0]))\n"
        ">>> mean, spread = opt.predict_with_uncertainty(np.array([[1.5], [6.0]]))\n"
        ">>> print(np.round(spread, 3))\n"
        "[0.333 0.5  ]\n"
        ">>> opt.suggest_next(np.array([[1.5], [6.0], [2.0]]))\n"
        "1\n",
};

}  // namespace velmoran::bind
