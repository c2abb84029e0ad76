// Feature selectors that keep a subset of the columns: RFE eliminates features
// pass by pass by the magnitude of their first-row values; the sequential
// selector keeps a leading block of columns.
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

    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<NdArray<double, 2>> transform(MatrixView<double> X) const { return select_columns(support_, X); }
};

struct SequentialFeatureSelector {
    std::optional<std::uint64_t> n_features_to_select;  // none: half the columns
    std::optional<double> tol;                          // stored only
    std::string direction = "forward";                  // stored only
    std::uint64_t cv = 5;                               // stored only
    std::optional<std::int32_t> n_jobs;                 // stored only
    std::optional<std::vector<bool>> support_;

    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<NdArray<double, 2>> transform(MatrixView<double> X) const { return select_columns(support_, X); }
};

}  // namespace velmoran::meta
