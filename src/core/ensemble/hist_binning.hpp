// Equal-width binning of the histogram boosting models: each column is cut into
// `bins` equal-width bins between the smallest and largest value seen in fit.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/array.hpp"
#include "core/tree/bin_codes.hpp"
#include "core/tree/equal_width_bins.hpp"

namespace velmoran {

// Per-column smallest and largest non-NaN value of X; a column without any keeps
// the largest finite float64 as its minimum and its negative as its maximum.
void column_bounds(MatrixView<double> X, std::vector<double>& mins, std::vector<double>& maxs);

inline constexpr const char* kFewerBounds = "X has more columns than the bin bounds stored at fit";
// Only a decoded state can hold this.
inline constexpr const char* kUnequalBounds = "the bin bounds stored at fit differ in length";

// The bin codes of the bin numbers of X under the bounds, in one pass on the
// worker pool; the same X faults as bin_matrix does.
BinCodes bin_codes(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                   std::uint64_t bins);

// The bin numbers of X, rows on the worker pool. An X with more columns than the
// bounds is an internal fault (kFewerBounds).
Array2<double> bin_matrix(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                          std::uint64_t bins);

}  // namespace velmoran
