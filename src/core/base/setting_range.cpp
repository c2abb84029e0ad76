/*
 * Tests a number against a SettingRange and words the refusal when it falls outside. Each
 * range_violation overload formats its value for the message and hands the bounds test to
 * `inside`, which works in long double; text() chooses the wording by which bounds are infinite,
 * and refusal() wraps it with the name and the shown value.
 */
#include "core/base/setting_range.hpp"

#include <cmath>

#include "core/base/format.hpp"

namespace velmoran {
namespace {

bool unbounded_above(const SettingRange& r) { return std::isinf(r.high); }
bool unbounded_below(const SettingRange& r) { return std::isinf(r.low); }

// Whole numbers up to 2^64 compare exactly as long double on the platforms we build for;
// the bounds are small whole numbers or reals.
bool inside(long double value, const SettingRange& r) {
    // An open bound uses a strict comparison: above(0) refuses 0, while at_least(0) accepts it.
    const bool above_low = r.low_open ? value > r.low : value >= r.low;
    const bool below_high = r.high_open ? value < r.high : value <= r.high;
    return above_low && below_high;
}

std::optional<std::string> violation(const char* name, long double value, const std::string& shown,
                                     const SettingRange& range) {
    if (inside(value, range)) return std::nullopt;
    return range.refusal(name, shown);
}

}  // namespace

std::string SettingRange::text() const {
    // Both bounds infinite: only the kind of number is stated.
    if (unbounded_below(*this) && unbounded_above(*this)) return integer ? "a whole number" : "a finite number";
    if (unbounded_above(*this)) {
        // A whole-number range with no upper bound ignores low_open: count_at_least(1) reads "at
        // least 1".
        if (integer) return format("at least {}", low);
        return low_open ? format("a finite number above {}", low) : format("a finite number of {} or more", low);
    }
    // Any range with a finite upper bound, e.g. between(0, true, 1, false) gives "in (0, 1]".
    return format("in {}{}, {}{}", low_open ? "(" : "[", low, high, high_open ? ")" : "]");
}

std::string SettingRange::refusal(const char* name, const std::string& shown) const {
    return format("{} must be {}, got {}", name, text(), shown);
}

std::optional<std::string> range_violation(const char* name, double value, const SettingRange& range) {
    // Infinity would otherwise pass finite_number(), whose closed infinite bounds admit it, so
    // non-finite reals are refused before any bound is tested.
    if (!std::isfinite(value)) return range.refusal(name, format("{}", value));
    return violation(name, value, format("{}", value), range);
}

std::optional<std::string> range_violation(const char* name, std::int64_t value, const SettingRange& range) {
    return violation(name, static_cast<long double>(value), format("{}", value), range);
}

std::optional<std::string> range_violation(const char* name, std::uint64_t value, const SettingRange& range) {
    return violation(name, static_cast<long double>(value), format("{}", value), range);
}

}  // namespace velmoran
