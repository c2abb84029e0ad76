/*
 * Checks label_key, which maps a double label to an int64 key: halves round away from zero, values
 * beyond the int64 range saturate at its ends, and NaN of either sign gives 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/metrics/classification.hpp"

namespace velmoran {
namespace {

TEST(LabelKey, RoundsHalfAwayFromZeroAndSaturates) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    // 0x1.fffffffffffffp62 is the largest double below 2⁶³ and converts exactly, while 2⁶³ itself
    // saturates.
    const struct {
        double value;
        std::int64_t key;
    } cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {2.4999999999999996, 2},
        {2.5, 3},
        {-0.0, 0},
        {0x1.0p63, top},
        {0x1.fffffffffffffp62, 0x7ffffffffffffc00},
        {-0x1.0p63, bottom},
        {INFINITY, top},
        {-INFINITY, bottom},
        {NAN, 0},
        {-NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(label_key(c.value), c.key) << c.value;
}

}  // namespace
}  // namespace velmoran
