/*
 * Parses a decimal float from text in two steps. A hand-written scan first enforces a strict
 * grammar: an optional sign, digits with an optional fraction, and an optional exponent, or inf,
 * infinity or nan in any letter case. std::from_chars then converts the validated text. When
 * from_chars reports the value out of range, leading_power decides between infinity and zero, and
 * the sign taken at the start is applied last.
 */
#include "core/base/parse_float.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace velmoran {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               // Only ASCII capitals are folded, so `lower` must already be all lowercase.
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digit_run(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - pos;
}

// The power of ten of the leading non-zero digit of a number that from_chars
// found out of range: positive for an overflow, negative for an underflow.
long long leading_power(std::string_view number) {
    const std::size_t int_digits = digit_run(number, 0);
    std::size_t pos = int_digits;
    long long power = 0;
    const std::size_t first = number.find_first_of("123456789");
    // For "00012e400", int_digits is 5 and first is 3, giving power 1 before the exponent and 401
    // after it.
    if (first < int_digits) {
        power = static_cast<long long>(int_digits - first) - 1;
    } else if (first != std::string_view::npos && pos < number.size() && number[pos] == '.' && first > pos) {
        power = -static_cast<long long>(first - pos);
    }
    const std::size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::size_t i = e + 1;
        // Reading after the 'e' without a bounds check relies on parse_float having proved that
        // exponent digits follow.
        const bool negative = number[i] == '-';
        if (number[i] == '+' || number[i] == '-') ++i;
        long long exponent = 0;
        // The cap keeps an exponent of many digits from overflowing while leaving its sign
        // decisive.
        for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
        power += negative ? -exponent : exponent;
    }
    return power;
}

}  // namespace

Result<double> parse_float(std::string_view text) {
    if (text.empty()) return fail("cannot parse float from empty string");
    const Error invalid = fail("invalid float literal");
    const bool negative = text.front() == '-';
    std::string_view body = text;
    // The sign is removed here because std::from_chars does not accept a leading '+'.
    if (text.front() == '+' || text.front() == '-') body.remove_prefix(1);
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    // digits [. digits] with at least one digit, then [e [sign] digits].
    std::size_t pos = digit_run(body, 0);
    std::size_t mantissa_digits = pos;
    if (pos < body.size() && body[pos] == '.') {
        const std::size_t fraction = digit_run(body, pos + 1);
        mantissa_digits += fraction;
        pos += 1 + fraction;
    }
    // A lone sign, a lone "." or an empty body fails here.
    if (mantissa_digits == 0) return invalid;
    if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
        ++pos;
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
        const std::size_t exponent_digits = digit_run(body, pos);
        if (exponent_digits == 0) return invalid;
        pos += exponent_digits;
    }
    // Trailing text such as spaces, a suffix or "0x…" leaves pos short of the end and is refused.
    if (pos != body.size()) return invalid;

    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Overflow becomes infinity and underflow becomes zero, both signed afterwards, so "-1e-400"
    // yields -0.0.
    if (error == std::errc::result_out_of_range)
        value = leading_power(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc{} || end != body.data() + body.size()) return invalid;
    return sign * value;
}

}  // namespace velmoran
