// What help() shows of SurvivalForest (see binding/py/doc.hpp); included by
// survival_forest_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ClassDoc;

inline const ClassDoc survival_forest_doc{
    .summary = "A random survival forest for right-censored times.",
    .description =
        "fit grows n_estimators survival trees, each on a bootstrap sample of the rows, split\n"
        "by the log-rank test; a leaf holds the Nelson-Aalen cumulative hazard H of its rows.\n"
        "predict_survival_function returns, per row and time, the trees' mean of exp(-H).",
    .parameters = {{"n_estimators", "int", "Number of trees."}},
    .methods =
        {
            {"fit",
             "Grow the trees on X with each row's time and event, replacing any earlier fit.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows; NaN is refused."},
              {"times", "ndarray of float64, shape (n_samples,)",
               "Each row's observed time: of its event, or of its censoring."},
              {"events", "ndarray of float64, shape (n_samples,)",
               "1.0 where the event was observed, 0.0 where the row was censored at its time."}}},
            {"predict_survival_function",
             "The probability of each row surviving past each of the given times.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)",
               "Rows to predict, with the columns seen by fit."},
              {"times_to_predict", "ndarray of float64, shape (n_times,)", "The times to evaluate."}},
             {{"", "ndarray of float64, shape (n_samples, n_times)",
               "Survival probabilities in [0, 1], row i for X[i], column j for times_to_predict[j]."}}},
        },
    .notes =
        "Leaves stop at 5 rows and hold the Nelson-Aalen hazard of those rows, which ends at\n"
        "their last event; under heavy censoring that comes early and the survival stays flat\n"
        "after it, so the tail is overstated: with 74 % of the rows censored (2,000 fitted,\n"
        "1,000 held out) the mean predicted S(2) is 0.49 and S(3) 0.48 where Kaplan-Meier on\n"
        "the held-out rows gives 0.34 and 0.28 (the true values 0.36 and 0.25). The ranking is\n"
        "sound (concordance 0.65, the true hazards' 0.675): rank rows with the forest and take\n"
        "survival levels from a Kaplan-Meier curve of the training rows of similar rank.\n"
        "\nInfinite values in X are split like any other value; NaN is refused.\n"
        "Times must be finite and not negative, and a time of 0 is at risk like any other: an\n"
        "event on the first day (whole months rounded down) counts. On such data, one leaf\n"
        "over all rows, the curve is within 0.001 of the Nelson-Aalen curve of the rows.\n"
        "Event values must be finite: above 0.5 an event, else a censoring.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SurvivalForest\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(30, 2))\n"
        ">>> times = rng.exponential(size=30)\n"
        ">>> events = (rng.random(30) < 0.7).astype(np.float64)\n"
        ">>> forest = SurvivalForest(n_estimators=10)\n"
        ">>> forest.fit(X, times, events)\n"
        ">>> curves = forest.predict_survival_function(X[:4], np.array([0.5, 1.0, 2.0]))\n"
        ">>> curves.shape\n"
        "(4, 3)\n"
        ">>> bool(np.all((curves >= 0.0) & (curves <= 1.0)))\n"
        "True\n",
};

}  // namespace velmoran::bind
