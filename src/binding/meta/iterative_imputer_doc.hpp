// What help() shows of IterativeImputer (see binding/py/doc.hpp); included by
// iterative_imputer_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// These notes are kept apart from the ClassDoc because of their length. The scale effect follows
// from the fixed penalty: dividing a column by 1,000 divides its sum of squares by 1,000,000 while
// alpha stays 1, so the penalty outweighs the data and the coefficients shrink toward zero. The
// nanmean/nanstd recipe undoes the scaling after filling, so the result matches the unit-scale
// fill.
inline const char* const imputer_notes =
    "Each column is re-estimated by a ridge regression with a fixed penalty (alpha=1) on\n"
    "the other columns as they are given, not standardised, so columns in small units are\n"
    "shrunk towards their means. On 2,000 rows of 8 correlated columns with 10 % of the\n"
    "cells hidden, the error of the filled cells is 0.42 of a column's standard deviation;\n"
    "with every column divided by 1,000 it is 0.99, no better than filling the means.\n"
    "Scale the columns to unit variance first (and back afterwards). StandardScaler refuses\n"
    "NaN, so take the statistics with NumPy's NaN-aware functions:\n"
    "    mean, std = np.nanmean(X, axis=0), np.nanstd(X, axis=0)\n"
    "    filled = IterativeImputer().fit_transform((X - mean) / std) * std + mean\n"
    "Data in any unit then gets the filled values of the same data at unit scale.\n"
    "\nNaN marks the cells to fill; an infinite value is refused by the first ridge fit\n"
    "that meets it.\n"
    "\nWith more columns than rows each column's ridge works from the rows' side as Ridge\n"
    "does: one round over 50 rows of 500 columns, 10 % of the cells hidden, takes 0.12 s.\n"
    "\nmax_iter=0 runs no round: each missing cell gets its column's mean.\n";

// In the example, the hidden cell's column holds 2, 4 and 8 where observed, so max_iter=0 fills it
// with their mean, 14 / 3 ≈ 4.667. The second call, at the default max_iter, is shown only as
// leaving no NaN.
inline const py::ClassDoc iterative_imputer_doc{
    .summary = "Fill missing values (NaN) by regressing each column on the others, round after round.",
    .description =
        "fit_transform starts every missing cell at its column's mean, then for max_iter rounds\n"
        "refits, for each column with missing cells, a ridge regression on the other columns over\n"
        "the rows where it is observed, and predicts its missing cells. It keeps no fitted state.",
    .parameters = {{"max_iter", "int", "Rounds of re-estimation; 0 leaves the column means."}},
    .methods =
        {
            {"fit_transform",
             "Return X with every NaN filled.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with NaN where a value is missing."}},
             {{"", "ndarray of float64, shape (n_samples, n_features)",
               "A new array: X's values, and the estimates where X held NaN."}}},
        },
    .notes = imputer_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import IterativeImputer\n"
        ">>> X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]])\n"
        ">>> filled = IterativeImputer(max_iter=0).fit_transform(X)\n"
        ">>> print(np.round(filled, 3))  # max_iter=0: the column mean\n"
        "[[1.    2.   ]\n"
        " [2.    4.   ]\n"
        " [3.    4.667]\n"
        " [4.    8.   ]]\n"
        ">>> bool(np.isnan(IterativeImputer().fit_transform(X)).any())\n"
        "False\n",
};

}  // namespace velmoran::bind
