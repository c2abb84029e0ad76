#include "core/base/format.hpp"

#include <charconv>
#include <cmath>

#include "core/base/fault.hpp"

namespace velmoran {

namespace {

// The shortest digits that read back to the same value (from the scientific form
// of to_chars), laid out without an exponent: padded with zeros before or after
// the point as needed, so 1e300 prints as 1 and 300 zeros, never as the exact
// binary value's digits.
template <class F>
std::string shortest_fixed(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    check(ec == std::errc(), "float does not fit its text buffer");
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    check(e != std::string_view::npos, "scientific float text without an exponent");
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    // Digits d1 d2 ... stand for d1.d2... times ten to the exponent: the point
    // goes after `point` digits.
    long point = static_cast<long>(exponent) + 1;
    long n = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace

std::string format_float(double value) { return shortest_fixed(value); }

std::string format_float32(float value) { return shortest_fixed(value); }

namespace detail {

void append_until_placeholder(std::string& out, std::string_view& rest) {
    std::size_t at = rest.find("{}");
    check(at != std::string_view::npos, "message pattern has fewer placeholders than values");
    out.append(rest.substr(0, at));
    rest.remove_prefix(at + 2);
}

}  // namespace detail
}  // namespace velmoran
