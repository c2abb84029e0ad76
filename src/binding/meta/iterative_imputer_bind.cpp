// IterativeImputer: round-robin ridge re-estimation of missing cells.
#include "binding/py/module.hpp"
#include "core/meta/iterative_imputer.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::IterativeImputer;

constexpr const char* imputer_doc =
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

const ClassDef<IterativeImputer> imputer_class{
    "IterativeImputer",
    init(arg<"max_iter", &IterativeImputer::max_iter>()),
    {
        method<"fit_transform", &IterativeImputer::fit_transform>("X", Borrow::exclusive),
    },
    imputer_doc,
};

}  // namespace

void bind_impute(PyObject* module) { add_class(module, imputer_class); }

}  // namespace velmoran::bind
