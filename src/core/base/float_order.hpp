// Orders on float64 values that sorts can use even when NaN is present.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace velmoran {

// IEEE-754 totalOrder: the bit pattern read as a sign-magnitude integer, so
// -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN and equal keys mean equal bits.
inline std::int64_t total_order_key(double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The float whose totalOrder key is `key`: the flip that made the key undoes itself.
inline double from_total_order_key(std::int64_t key) {
    return std::bit_cast<double>(key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(key >> 63) >> 1));
}

inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Numeric order with every NaN after every number and NaNs equal to each other:
// a strict weak order, unlike operator<.
inline bool nan_last_less(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace velmoran
