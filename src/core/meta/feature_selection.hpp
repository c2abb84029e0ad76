// Feature selectors that keep a subset of the columns by how well a least-squares
// fit of y explains it: RFE eliminates the features with the smallest
// standardised coefficients pass by pass; the sequential selector adds or removes
// one column at a time by the cross-validated R^2 of the fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran::meta {

// The columns of X whose flag is set, in X's order; "Not fitted" without flags.
Result<NdArray<double, 2>> select_columns(const std::optional<std::vector<bool>>& support, MatrixView<double> X);

struct RFE {
    std::uint64_t n_features_to_select = 5;
    std::uint64_t step = 1;
    std::optional<std::vector<bool>> support_;
    // 1 for a kept feature; for an eliminated one, how many were kept when its pass began.
    std::optional<std::vector<std::uint64_t>> ranking_;

    // Each pass refits y on the kept columns, each scaled to mean 0 and variance 1,
    // and drops up to `step` of those with the smallest |coefficient| (ties: the
    // lower index first).
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<NdArray<double, 2>> transform(MatrixView<double> X) const { return select_columns(support_, X); }
};

struct SequentialFeatureSelector {
    std::optional<std::uint64_t> n_features_to_select;  // none: half the columns, at least one
    std::optional<double> tol;                          // none: no early stop
    std::string direction = "forward";                  // or "backward"
    std::uint64_t cv = 5;                               // contiguous folds, the first rows % cv one row longer
    std::optional<std::int32_t> n_jobs;                 // stored only
    std::optional<std::vector<bool>> support_;

    // Greedy: each step adds (forward) or removes (backward) the column whose
    // change gives the best mean R^2 over the folds of a least-squares fit (ties:
    // the lower index), until n_features_to_select columns are kept or, with
    // `tol`, the best change gains less than tol; forward keeps at least the
    // best single column.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<NdArray<double, 2>> transform(MatrixView<double> X) const { return select_columns(support_, X); }
};

}  // namespace velmoran::meta
