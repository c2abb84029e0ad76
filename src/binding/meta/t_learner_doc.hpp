// What help() shows of TLearner (see binding/py/doc.hpp); included by t_learner_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// The notes say how missing values and degenerate groups are handled, in LinearRegression's terms
// and matching two separate scikit-learn fits.
inline const char* const t_learner_notes =
    "NaN in x marks a missing value, replaced by its column's mean as LinearRegression\n"
    "does; infinity is refused.\n"
    "\n"
    "A group with fewer rows than columns, or with columns that are combinations of others,\n"
    "gets LinearRegression's least-norm answer on its centred rows, as two scikit-learn\n"
    "LinearRegression fits do.\n";

// In the example the control rows fit y = x and the treated rows fit y = 2x + 1. predict_cate at x
// = 0 gives 1 - 0 = 1, and at x = 2 gives 5 - 2 = 3, hence [1. 3.].
inline const py::ClassDoc t_learner_doc{
    .summary = "Estimate a treatment's effect per row with two linear outcome models.",
    .description =
        "fit splits the rows by treatment (0 is control, any other value, NaN included, is\n"
        "treated) and fits a least-squares LinearRegression to each group; predict_cate returns\n"
        "the treated model's prediction minus the control model's.",
    .methods =
        {
            {"fit",
             "Fit the control and the treated outcome models.",
             {{"x", "ndarray of float64, shape (n_samples, n_features)", "Covariates; NaN marks a missing value."},
              {"treatment", "ndarray of float64, shape (n_samples,)", "0 for a control row, else treated."},
              {"y", "ndarray of float64, shape (n_samples,)", "Outcomes, finite."}}},
            {"predict_cate",
             "The conditional average treatment effect of each row.",
             {{"x", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
             {{"", "ndarray of float64, shape (n_samples,)", "Treated prediction minus control prediction."}}},
        },
    .notes = t_learner_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import TLearner\n"
        ">>> x = np.array([[0.0], [1.0], [2.0], [3.0], [0.0], [1.0], [2.0], [3.0]])\n"
        ">>> treatment = np.array([0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0])\n"
        ">>> y = np.r_[x[:4, 0], 2.0 * x[4:, 0] + 1.0]\n"
        ">>> model = TLearner()\n"
        ">>> model.fit(x, treatment, y)\n"
        ">>> print(np.round(model.predict_cate(np.array([[0.0], [2.0]])), 3))\n"
        "[1. 3.]\n",
};

}  // namespace velmoran::bind
