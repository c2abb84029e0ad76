// The values of a number setting that mean something: a real number (always
// finite) or a whole number, between bounds that each may be open or closed.
// The binding checks every declared setting with these, and lists them for
// the tests; a core fit checks its own where construction accepts any value.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace velmoran {

struct SettingRange {
    bool integer = false;
    double low = -std::numeric_limits<double>::infinity();
    bool low_open = false;
    double high = std::numeric_limits<double>::infinity();
    bool high_open = false;
    // Checked by fit rather than by the constructor, which keeps any value.
    bool at_fit = false;

    // "a finite number above 0", "at least 1", "in (0, 1]": what the messages say.
    std::string text() const;
    // "alpha must be a finite number of 0 or more, got -1", the value as `shown`.
    std::string refusal(const char* name, const std::string& shown) const;
};

// Real numbers: any finite one; above `low`; `low` or more; between two bounds.
constexpr SettingRange finite_number() { return {}; }
constexpr SettingRange above(double low) { return {false, low, true}; }
constexpr SettingRange at_least(double low) { return {false, low, false}; }
constexpr SettingRange between(double low, bool low_open, double high, bool high_open) {
    return {false, low, low_open, high, high_open};
}
// Whole numbers: `low` or more; between two closed bounds.
constexpr SettingRange count_at_least(double low) { return {true, low, false}; }
constexpr SettingRange count_between(double low, double high) { return {true, low, false, high, false}; }

constexpr SettingRange checked_at_fit(SettingRange range) {
    range.at_fit = true;
    return range;
}

// Why `value` lies outside the range of the setting `name` ("alpha must be a
// finite number of 0 or more, got -1"), or nothing when it lies inside.
std::optional<std::string> range_violation(const char* name, double value, const SettingRange& range);
std::optional<std::string> range_violation(const char* name, std::int64_t value, const SettingRange& range);
std::optional<std::string> range_violation(const char* name, std::uint64_t value, const SettingRange& range);

}  // namespace velmoran
