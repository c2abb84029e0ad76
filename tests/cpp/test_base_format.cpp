/*
 * Tests format, which fills "{}" placeholders left to right with integers, text, chars, bools and
 * floats. It also tests the float printers, which give the shortest decimal that reads back to the
 * same value, with no exponent. The fault helpers check, fault and at throw InternalFault, which
 * carries the message and the caller's source location, and which adds a backtrace only when the
 * VELMORAN_BACKTRACE environment variable is set to 1.
 */
#include "core/base/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/base/fault.hpp"

namespace velmoran {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
    EXPECT_EQ(format("no placeholders"), "no placeholders");
    EXPECT_EQ(format("Feature mismatch: expected {}, got {}", std::size_t{3}, std::size_t{5}),
              "Feature mismatch: expected 3, got 5");
    EXPECT_EQ(format("{}{}", "a", std::string("b")), "ab");
    EXPECT_EQ(format("[{}]", std::string_view("view")), "[view]");
    EXPECT_EQ(format("{} and {}", 'c', true), "c and true");
    EXPECT_EQ(format("{}", false), "false");
    // More placeholders than values: the rest stay as they are.
    EXPECT_EQ(format("{} {}", 1), "1 {}");
}

TEST(Format, FewerPlaceholdersThanValuesIsAFault) {
    // More values than placeholders is a fault, even when the text has no placeholder at all.
    EXPECT_THROW(format("only {}", 1, 2), InternalFault);
    EXPECT_THROW(format("none", 1), InternalFault);
}

TEST(Format, Integers) {
    EXPECT_EQ(format("{}", 0), "0");
    EXPECT_EQ(format("{}", -17), "-17");
    EXPECT_EQ(format("{}", std::uint8_t{200}), "200");
    EXPECT_EQ(format("{}", std::int8_t{-5}), "-5");
    EXPECT_EQ(format("{}", std::uint16_t{65535}), "65535");
    EXPECT_EQ(format("{}", std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(format("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(format("{}", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Format, FloatsShortestWithoutExponent) {
    EXPECT_EQ(format_float(3.0), "3");
    EXPECT_EQ(format_float(0.0), "0");
    EXPECT_EQ(format_float(-0.0), "-0");
    EXPECT_EQ(format_float(0.1), "0.1");
    EXPECT_EQ(format_float(-2.5), "-2.5");
    EXPECT_EQ(format_float(100.0), "100");
    // Digits run to the shortest form that reads back exactly, here 16 of them.
    EXPECT_EQ(format_float(2.0 / 3.0), "0.6666666666666666");
    EXPECT_EQ(format_float(0.1 + 0.2), "0.30000000000000004");
    // Large values are written out in full: 1e21 becomes 22 digits, not "1e21".
    EXPECT_EQ(format_float(1e21), "1000000000000000000000");
    EXPECT_EQ(format_float(1.2345678901234568e20), "123456789012345680000");
    EXPECT_EQ(format_float(1e300), "1" + std::string(300, '0'));
    EXPECT_EQ(format_float(1e-7), "0.0000001");
    EXPECT_EQ(format_float(-1.5e-5), "-0.000015");
    EXPECT_EQ(format_float(123.456), "123.456");
    // 9007199254740993 cannot be held as a double. The literal becomes 2^53 = 9007199254740992,
    // and that value is printed.
    EXPECT_EQ(format_float(9007199254740993.0), "9007199254740992");
    EXPECT_EQ(format_float(1e16), "10000000000000000");
    // 5e-324, the smallest subnormal, prints as "0.", then 323 zeros, then 5.
    EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
    std::string biggest = format_float(-std::numeric_limits<double>::max());
    // '-' plus 309 digits, of which 17 are significant and the rest are zeros.
    EXPECT_EQ(biggest.size(), 310u);
    EXPECT_EQ(biggest.substr(0, 18), "-17976931348623157");
    EXPECT_EQ(biggest.find_first_not_of('0', 18), std::string::npos);
    EXPECT_EQ(format_float(std::nan("")), "NaN");
    // NaN prints without a sign, whatever its sign bit.
    EXPECT_EQ(format_float(-std::nan("")), "NaN");
    EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");

    // Every printed value reads back to itself.
    for (double v : {0.1, 1.0 / 3.0, 123.456, 1e-300, 6.02214076e23, 9007199254740993.0, 4.9406564584124654e-324}) {
        std::string text = format_float(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // strtod must give back the very same double, so no digit the round trip needs is lost.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

TEST(Format, FloatPlaceholders) {
    EXPECT_EQ(format("value {} then {}", 3.0, 0.25), "value 3 then 0.25");
    EXPECT_EQ(format("{}", -0.0), "-0");
    // A float32 prints its own shortest form, not that of its widened double.
    EXPECT_EQ(format("{}", 0.1f), "0.1");
    EXPECT_EQ(format("{}", 3.0f), "3");
    // 16777217 rounds to 2^24 = 16777216 as a float, and that value is printed.
    EXPECT_EQ(format("{}", 16777217.0f), "16777216");
    EXPECT_EQ(format("{}", 1e-3f), "0.001");
    EXPECT_EQ(format("{}", std::numeric_limits<float>::max()), "340282350000000000000000000000000000000");
    EXPECT_EQ(format_float32(-0.0f), "-0");
    EXPECT_EQ(format("{}", -std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(format("{}", std::numeric_limits<float>::quiet_NaN()), "NaN");
}

// ---- internal faults --------------------------------------------------------------

TEST(Fault, CheckThrowsWithMessageAndLocation) {
    check(true, "never");
    unsigned line = 0;
    try {
        // The expected line is taken just before the call, so where() must report the caller's
        // line and not a line inside check.
        line = __LINE__ + 1;
        check(false, "Tree is not fitted");
        FAIL() << "check(false) returned";
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "Tree is not fitted");
        EXPECT_EQ(f.where().line(), line);
        EXPECT_TRUE(std::string(f.where().file_name()).ends_with("test_base_format.cpp")) << f.where().file_name();
        // fault_line is "internal fault at file:line: message" followed by a newline.
        EXPECT_EQ(f.fault_line(), format("internal fault at {}:{}: Tree is not fitted\n", f.where().file_name(),
                                         static_cast<std::uint64_t>(line)));
    }
}

TEST(Fault, FaultIsNotAnOrdinaryException) {
    // InternalFault derives from std::exception (for the binding to catch), with its message.
    try {
        fault(format("Cannot fit on {}", "empty data"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cannot fit on empty data");
        // The catch is by std::exception, and the cast shows the object is still an InternalFault.
        EXPECT_NE(dynamic_cast<const InternalFault*>(&e), nullptr);
    }
}

TEST(Fault, AtChecksBounds) {
    std::vector<int> v{10, 20, 30};
    EXPECT_EQ(at(v, 2), 30);
    // at returns a reference, so assigning through it changes the vector.
    at(v, 0) = 11;
    EXPECT_EQ(v[0], 11);
    const std::vector<int>& cv = v;
    EXPECT_EQ(at(cv, 1), 20);
    unsigned line = 0;
    try {
        line = __LINE__ + 1;
        (void)at(cv, 5);
        FAIL() << "at() returned";
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "index out of bounds: the len is 3 but the index is 5");
        EXPECT_EQ(f.where().line(), line);
    }
    std::vector<double> empty;
    // Index 0 of an empty vector is out of bounds as well.
    EXPECT_THROW((void)at(empty, 0), InternalFault);
}

TEST(Fault, BacktraceOnlyWhenAsked) {
    ::unsetenv("VELMORAN_BACKTRACE");
    try {
        check(false, "x");
    } catch (const InternalFault& f) {
        // The variable is consulted at each fault: unset and "0" both give an empty backtrace,
        // while "1" gives one.
        EXPECT_TRUE(f.backtrace().empty());
    }
    ::setenv("VELMORAN_BACKTRACE", "0", 1);
    try {
        check(false, "x");
    } catch (const InternalFault& f) {
        EXPECT_TRUE(f.backtrace().empty());
    }
    ::setenv("VELMORAN_BACKTRACE", "1", 1);
    try {
        check(false, "x");
    } catch (const InternalFault& f) {
        EXPECT_TRUE(f.backtrace().starts_with("stack backtrace:\n")) << f.backtrace();
        // The backtrace is appended at the end of fault_line. The variable is unset afterwards so
        // that later tests are unaffected.
        EXPECT_TRUE(f.fault_line().ends_with(f.backtrace()));
    }
    ::unsetenv("VELMORAN_BACKTRACE");
}

}  // namespace
}  // namespace velmoran
