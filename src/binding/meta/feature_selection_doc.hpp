// What help() shows of the feature selectors (see binding/py/doc.hpp); included by
// feature_selection_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// Builds the fit and transform entries both selectors share; only fit's summary differs between
// them. The transform entry's return item has an empty name, marking the unnamed return value.
inline std::vector<py::MethodDoc> selector_method_docs(const char* fit_summary) {
    return {
        {"fit",
         fit_summary,
         {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."},
          {"y", "ndarray of float64, shape (n_samples,)", "Targets, finite."}}},
        {"transform",
         "Keep the selected columns of X, in their order.",
         {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
         {{"", "ndarray of float64, shape (n_samples, n_selected)", "A new array of the kept columns."}}},
    };
}

// Shared by the attribute lists of both RFE and SequentialFeatureSelector.
inline const py::ArgDoc selector_support{"support_", "list of bool, length n_features or None",
                                         "True for each kept column; None before fit."};

// Traced from the notes with 10 columns, 5 to keep and step 2: the first pass begins with 10 kept
// and drops 2 (ranks 10, 10). The second begins with 8 and drops 2 (8, 8). The third begins with
// 6, where step is only a maximum, so it drops just 1 (6). The five kept get 1. With step 1 and 5
// to keep, the last column dropped has ranking_ 6, which is scikit-learn rank 6 - 5 + 1 = 2.
inline const py::ClassDoc rfe_doc{
    .summary = "Recursive feature elimination: drop the columns of least weight in a linear fit.",
    .description =
        "fit standardises the columns and y, fits least squares on the columns still kept, and drops\n"
        "the step columns of smallest |coefficient| (ties: the lower index first), pass after pass,\n"
        "until n_features_to_select remain.",
    .parameters =
        {
            {"n_features_to_select", "int", "Number of columns to keep."},
            {"step", "int", "Most columns dropped per pass."},
        },
    .attributes =
        {
            selector_support,
            {"ranking_", "list of int, length n_features or None",
             "1 for a kept column; for a dropped one, the number of columns still kept when its\n"
             "pass began. None before fit."},
        },
    .methods = selector_method_docs("Select the columns by elimination."),
    .notes =
        "ranking_ counts down from the number of columns, not up from 1: a dropped column's\n"
        "rank is the number of columns still kept when it went (10 columns, 5 kept, step 2:\n"
        "ranks 10, 10, 8, 8, 6, then 1 for the five kept). On make_regression's 500 x 20 with\n"
        "step 1 it begins [1, 14, 6, 1, 13, ...], where scikit-learn's RFE ranks 1, 2, 3, ...\n"
        "from the kept columns up. With step 1, a dropped column's scikit-learn rank is\n"
        "ranking_ - n_features_to_select + 1 (kept columns are 1 in both).\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import RFE\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(50, 4))\n"
        ">>> y = 3.0 * X[:, 1] - 2.0 * X[:, 3] + 0.01 * rng.normal(size=50)\n"
        ">>> rfe = RFE(n_features_to_select=2, step=1)\n"
        ">>> rfe.fit(X, y)\n"
        ">>> rfe.support_\n"
        "[False, True, False, True]\n"
        ">>> rfe.transform(X).shape\n"
        "(50, 2)\n",
};

// Fold sizes follow the notes' rule: 10 rows with cv=3 gives 10 % 3 = 1 longer fold, so rows 0-3,
// 4-6 and 7-9. The tol stop keeps at least one column even when every step gains less than tol.
inline const py::ClassDoc sequential_feature_selector_doc{
    .summary = "Greedy feature selection by cross-validated least squares.",
    .description =
        "fit adds (forward) or removes (backward) one column at a time, the one whose change gives\n"
        "the best mean R^2 of a least-squares fit over cv contiguous folds, until\n"
        "n_features_to_select columns are kept or, with tol, the best gain falls below tol.",
    .parameters =
        {
            {"n_features_to_select", "int or None", "Number of columns to keep; None keeps half of them."},
            {"tol", "float or None",
             "Stop early once the best step changes the score by less than tol, keeping at least one\n"
             "column; None never stops early."},
            {"direction", "str", "\"forward\" (start from no column) or \"backward\" (start from all).", "\"forward\""},
            {"cv", "int", "Number of contiguous folds the score is averaged over."},
            {"n_jobs", "int or None", "Stored only: it changes nothing."},
        },
    .attributes = {selector_support},
    .methods = selector_method_docs("Select the columns step by step."),
    .notes =
        "The folds are contiguous blocks of rows, in their order (the first n_samples % cv one\n"
        "row longer), not shuffled: shuffle the rows first where their order carries a trend.\n"
        "The estimator is always least squares on standardised columns.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SequentialFeatureSelector\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(60, 4))\n"
        ">>> y = 3.0 * X[:, 2] + 0.01 * rng.normal(size=60)\n"
        ">>> sfs = SequentialFeatureSelector(n_features_to_select=1, cv=3)\n"
        ">>> sfs.fit(X, y)\n"
        ">>> sfs.support_\n"
        "[False, False, True, False]\n",
};

}  // namespace velmoran::bind
