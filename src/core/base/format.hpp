// Message formatting: "{}" placeholders filled in order. Integers print in
// decimal, strings unchanged, float64 in the shortest decimal form that reads back
// to the same value, never with an exponent ("3" for 3.0, "-0", "NaN", "inf").
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmoran {

std::string format_float(double value);
// The same for a float32: the shortest form that reads back to the same float32
// (0.1f prints as "0.1", not as the digits of its widened double).
std::string format_float32(float value);

namespace detail {

inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(const char* s) { return s; }
inline std::string to_text(char c) { return std::string(1, c); }
inline std::string to_text(double v) { return format_float(v); }
inline std::string to_text(float v) { return format_float32(v); }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string to_text(T v) {
    return std::to_string(v);
}
inline std::string to_text(bool v) { return v ? "true" : "false"; }

void append_until_placeholder(std::string& out, std::string_view& rest);

}  // namespace detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    std::string_view rest = pattern;
    ((detail::append_until_placeholder(out, rest), out += detail::to_text(args)), ...);
    out += rest;
    return out;
}

}  // namespace velmoran
