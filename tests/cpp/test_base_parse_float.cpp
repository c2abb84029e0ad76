/*
 * Checks parse_float against a decimal grammar: an optional sign, digits with an optional point,
 * an optional exponent, and inf, infinity or nan in any case. Magnitudes out of range saturate to
 * plus or minus infinity or to zero, and the sign is kept. Every other text returns an error with
 * a fixed message.
 */
#include "core/base/parse_float.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmoran {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ParseFloat, AcceptsTheDecimalGrammar) {
    const std::pair<const char*, double> cases[] = {
        {"0.5", 0.5},
        {"+1", 1.0},
        {"-2.5e-3", -2.5e-3},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E3", 1e3},
        {"1e+3", 1e3},
        {"007", 7.0},
        {"-0", -0.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.000000000000000000001e-390", 0.0},
        {"123456789e-400", 0.0},
        {"4.9e-324", 4.9e-324},
    };
    for (const auto& [text, expected] : cases) {
        const Result<double> value = parse_float(text);
        ASSERT_TRUE(value.ok()) << text;
        // Equality alone cannot tell -0.0 from 0.0 apart, so the sign bit is compared on the next
        // line.
        EXPECT_EQ(value.value(), expected) << text;
        EXPECT_EQ(std::signbit(value.value()), std::signbit(expected)) << text;
    }
    // NaN never equals itself, so these inputs are checked with isnan.
    for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) EXPECT_TRUE(std::isnan(*parse_float(text))) << text;
}

TEST(ParseFloat, RejectsEverythingElse) {
    // The empty string has its own message, separate from the one for malformed text.
    EXPECT_EQ(parse_float("").error().text, "cannot parse float from empty string");
    for (const char* text : {" 1", "1 ", ".", "e5", "1e", "1e+", "+", "-", "0x10", "nan(1)", "infinit", "1_0", "1.2.3",
                             "--1", "1,5", "auto"})
        EXPECT_EQ(parse_float(text).error().text, "invalid float literal") << text;
}

}  // namespace
}  // namespace velmoran
