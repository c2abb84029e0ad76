/*
 * Checks the texts that setting ranges give for themselves, the messages range_violation builds
 * from a name, a value and a range, and that values on an included edge pass. range_violation is
 * tested as a message when the value lies outside and as false when it lies inside, so it acts as
 * an optional text.
 */
#include "core/base/setting_range.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmoran {
namespace {

TEST(SettingRange, SaysItsValues) {
    EXPECT_EQ(finite_number().text(), "a finite number");
    EXPECT_EQ(above(0.0).text(), "a finite number above 0");
    EXPECT_EQ(at_least(0.5).text(), "a finite number of 0.5 or more");
    // A true flag excludes its end and prints a round bracket: (0.0, true) gives "(0" and (1.0,
    // false) gives "1]".
    EXPECT_EQ(between(0.0, true, 1.0, false).text(), "in (0, 1]");
    EXPECT_EQ(between(0.5, false, 1.0, true).text(), "in [0.5, 1)");
    EXPECT_EQ(count_at_least(1).text(), "at least 1");
    EXPECT_EQ(count_between(2, 9).text(), "in [2, 9]");
}

TEST(SettingRange, RefusesWhatLiesOutside) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(range_violation("C", 0.0, above(0.0)), "C must be a finite number above 0, got 0");
    // NaN fails at_least(0) and is printed as "NaN".
    EXPECT_EQ(range_violation("alpha", nan, at_least(0.0)), "alpha must be a finite number of 0 or more, got NaN");
    EXPECT_EQ(range_violation("coef0", -inf, finite_number()), "coef0 must be a finite number, got -inf");
    EXPECT_EQ(range_violation("c", 1.5, between(0.0, true, 1.0, false)), "c must be in (0, 1], got 1.5");
    // Count ranges take both unsigned and signed integers, and a negative signed count prints with
    // its sign.
    EXPECT_EQ(range_violation("k", std::uint64_t{0}, count_at_least(1)), "k must be at least 1, got 0");
    EXPECT_EQ(range_violation("k", std::int64_t{-3}, count_at_least(0)), "k must be at least 0, got -3");
}

TEST(SettingRange, TakesItsEdges) {
    EXPECT_FALSE(range_violation("c", 1.0, between(0.0, true, 1.0, false)));
    // The smallest positive double already lies inside the open low end at 0.
    EXPECT_FALSE(range_violation("c", std::nextafter(0.0, 1.0), between(0.0, true, 1.0, false)));
    EXPECT_FALSE(range_violation("alpha", 0.0, at_least(0.0)));
    EXPECT_FALSE(range_violation("k", std::uint64_t{1}, count_at_least(1)));
    // Neither count_at_least nor finite_number has an upper cap: the largest uint64 and the
    // largest finite double both pass.
    EXPECT_FALSE(range_violation("k", std::numeric_limits<std::uint64_t>::max(), count_at_least(1)));
    EXPECT_FALSE(range_violation("x", std::numeric_limits<double>::max(), finite_number()));
}

}  // namespace
}  // namespace velmoran
