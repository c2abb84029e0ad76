// The equal-width bin rule of the histogram boosting models: each column is cut
// into `bins` equal-width bins between the smallest and largest value seen in fit.
// The fit bins with it and the C generator writes the same rule into its source.
#pragma once

#include <cstdint>

namespace velmoran {

// Bins per unit of value: 1 / ((hi - lo) / bins), or 1 when hi is not above lo.
inline double bin_scale(double lo, double hi, std::uint64_t bins) {
    if (!(hi > lo)) return 1.0;
    return 1.0 / ((hi - lo) / static_cast<double>(bins));
}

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

}  // namespace velmoran
