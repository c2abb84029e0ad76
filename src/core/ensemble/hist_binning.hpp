// Equal-width binning of the histogram boosting models: each column is cut into
// `bins` equal-width bins between the smallest and largest value seen in fit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/tree/bin_codes.hpp"

namespace velmoran {

// Per-column smallest and largest non-NaN value of X; a column without any keeps
// the largest finite float64 as its minimum and its negative as its maximum.
void column_bounds(MatrixView<double> X, std::vector<double>& mins, std::vector<double>& maxs);

// Bins per unit of value: 1 / ((hi - lo) / bins), or 1 when hi is not above lo.
double bin_scale(double lo, double hi, std::uint64_t bins);

// The bin of x: 0 at or below lo, bins - 1 at or above hi, else the product
// (x - lo) * scale truncated toward zero with saturation (NaN gives 0), capped
// at bins - 1. NaN therefore shares bin 0 with the minimum.
inline double bin_number(double x, double lo, double hi, double scale, std::uint64_t bins) {
    if (x <= lo) return 0.0;
    if (x >= hi) return static_cast<double>(bins - 1);
    const double p = (x - lo) * scale;
    std::uint64_t b = 0;
    if (p >= 18446744073709551616.0) b = UINT64_MAX;
    else if (p > 0.0) b = static_cast<std::uint64_t>(p);
    if (b >= bins) b = bins - 1;
    return static_cast<double>(b);
}

inline constexpr const char* kFewerBounds = "X has more columns than the bin bounds stored at fit";
// Only a decoded state can hold this.
inline constexpr const char* kUnequalBounds = "the bin bounds stored at fit differ in length";

// The bin codes of the bin numbers of X under the bounds, in one pass on the
// worker pool; the same X faults as bin_matrix does.
BinCodes bin_codes(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                   std::uint64_t bins);

// Writes the bin numbers of X into `out` (reused when its shape is X's), rows on
// the worker pool. An X with more columns than the bounds is an internal fault
// (kFewerBounds).
void bin_matrix(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                std::uint64_t bins, std::optional<Array2<double>>& out);

}  // namespace velmoran
