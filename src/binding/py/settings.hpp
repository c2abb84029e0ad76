// The number settings of a class with the values that mean something. Each
// constructor argument may carry a range (`arg<"alpha", &Ridge::alpha>(at_least(0.0))`);
// the constructor refuses a value outside it with ValueError before the object
// exists, set_params refuses it before anything changes, and a range marked
// checked_at_fit is checked by every fitting method instead, where the class
// keeps any value at construction. The module function `_setting_ranges(cls)`
// lists a class's ranges for the tests, which send each one its edge values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "binding/py/errors.hpp"
#include "binding/py/python.hpp"
#include "core/base/setting_range.hpp"

namespace velmoran::py {

struct NamedRange {
    const char* name;
    SettingRange range;
};

// One declared setting of T and how to read its value.
template <class T>
struct SettingCheck {
    NamedRange declared;
    std::function<std::optional<std::string>(const T&)> violation;
};

// The declared settings of T, in argument order; set once by its constructor's table.
template <class T>
std::vector<SettingCheck<T>>& setting_checks() {
    static std::vector<SettingCheck<T>> checks;
    return checks;
}

// Whether a value of this member type is a number whose range can be declared.
template <class V>
struct RangedValue {
    using type = V;
};
template <class V>
struct RangedValue<std::optional<V>> {
    using type = V;
};
template <class V>
inline constexpr bool rangeable =
    std::is_arithmetic_v<typename RangedValue<V>::type> && !std::is_same_v<typename RangedValue<V>::type, bool>;

// The declared range of T's setting `name`, or none.
template <class T>
const SettingRange* declared_range(std::string_view name) {
    for (const auto& check : setting_checks<T>())
        if (name == check.declared.name) return &check.declared.range;
    return nullptr;
}

// Why a member value is outside its range; an absent optional is never.
template <class V>
std::optional<std::string> member_violation(const char* name, const V& value, const SettingRange& range) {
    if constexpr (!std::is_same_v<V, typename RangedValue<V>::type>) {
        if (!value) return std::nullopt;
        return member_violation(name, *value, range);
    } else if constexpr (std::is_floating_point_v<V>) {
        return range_violation(name, static_cast<double>(value), range);
    } else if constexpr (std::is_signed_v<V>) {
        return range_violation(name, static_cast<std::int64_t>(value), range);
    } else {
        return range_violation(name, static_cast<std::uint64_t>(value), range);
    }
}

// Raises ValueError for the first setting of `value` outside its range: those
// checked at construction, or with `at_fit` those checked when fitting.
template <class T>
void check_setting_ranges(const T& value, bool at_fit) {
    for (const auto& check : setting_checks<T>()) {
        if (check.declared.range.at_fit != at_fit) continue;
        if (auto message = check.violation(value)) raise(PyExc_ValueError, *message);
    }
}

// Whether a method of this name fits the model (fit, fit_transform, partial_fit, ...)
// or, for the splitters, splits with the settings: where ranges checked_at_fit apply.
constexpr bool is_fitting_method(std::string_view name) {
    return name.starts_with("fit") || name.starts_with("partial_fit") || name == "split";
}

// What a method of this name checks once it holds the object: the settings
// checked at fit, for the fitting methods; nothing for the others. Checked under
// the borrow, so that a fit running on another thread is not read meanwhile.
template <class T>
std::function<void()> checks_once_held(std::string_view method, const T& object) {
    if (!is_fitting_method(method)) return {};
    return [&object] { check_setting_ranges(object, true); };
}

// The registry behind `_setting_ranges`: a class's declared settings by its type.
void register_settings(PyTypeObject* type, std::vector<NamedRange> settings);
const std::vector<NamedRange>* registered_settings(PyTypeObject* type);

// The module function `_setting_ranges(cls)`: a list of (name, text, integer, low,
// low_open, high, high_open, at_fit) for each declared setting, in argument order.
PyMethodDef* setting_ranges_function();

}  // namespace velmoran::py
