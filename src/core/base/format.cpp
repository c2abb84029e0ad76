#include "core/base/format.hpp"

#include <charconv>
#include <cmath>

#include "core/base/fault.hpp"

namespace velmoran {

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation, shortest digits that round-trip; 1e300 prints all its digits.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    check(ec == std::errc(), "float does not fit its text buffer");
    return std::string(buffer, end);
}

namespace detail {

void append_until_placeholder(std::string& out, std::string_view& rest) {
    std::size_t at = rest.find("{}");
    check(at != std::string_view::npos, "message pattern has fewer placeholders than values");
    out.append(rest.substr(0, at));
    rest.remove_prefix(at + 2);
}

}  // namespace detail
}  // namespace velmoran
