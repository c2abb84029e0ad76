/*
 * Fits, applies and inverts a label encoding for one of three label kinds at a time. Integer and
 * float labels are turned into 64-bit keys whose unsigned order matches the labels' order;
 * sorted_distinct_labels collects the distinct keys in ascending order and turns each back into
 * its label. Strings are sorted directly. Each fit stores one ascending class list and clears the
 * other two. transform looks each value up in that kind's list and inverse_transform indexes into
 * it; both fail when that kind's list is absent.
 */
#include "core/preprocessing/label_encoder.hpp"

#include <bit>

#include "core/base/format.hpp"
#include "core/base/validate.hpp"
#include "core/preprocessing/distinct_keys.hpp"
#include "core/preprocessing/shared.hpp"

namespace velmoran {

using namespace preprocessing;

namespace {

// Stops at the first label missing from the classes and returns only that error, so no partial
// encoding comes back. Otherwise the i-th output is the label's position among the ascending
// classes.
template <class T, class ValueAt>
Result<std::vector<std::int64_t>> encode_labels(const std::optional<std::vector<T>>& classes, const char* not_fitted,
                                                std::size_t n, ValueAt value_at) {
    VM_TRY(check_fitted_as(classes.has_value(), not_fitted));
    std::vector<std::int64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const T& value = value_at(i);
        auto position = find_label(*classes, value);
        if (!position) return fail(format("y contains previously unseen labels: {}", value));
        out[i] = static_cast<std::int64_t>(*position);
    }
    return out;
}

// Accepts only indices in [0, size): with 3 classes, index 2 decodes to the last class, and 3 or
// -1 fail.
template <class T>
Result<std::vector<T>> decode_labels(const std::optional<std::vector<T>>& classes, const char* not_fitted,
                                     VectorView<std::int64_t> y) {
    VM_TRY(check_fitted_as(classes.has_value(), not_fitted));
    std::vector<T> out;
    out.reserve(y.size);
    for (std::size_t i = 0; i < y.size; ++i) {
        std::int64_t index = y[i];
        // The negative test runs first, so the unsigned cast only ever sees a non-negative index
        // and no signed and unsigned values are compared.
        if (index < 0 || static_cast<std::uint64_t>(index) >= classes->size())
            return fail(format("y contains out-of-bounds index: {}", index));
        out.push_back((*classes)[static_cast<std::size_t>(index)]);
    }
    return out;
}

// Labels as keys whose unsigned order is the labels' order: integers with the
// sign bit flipped, floats by their totalOrder key likewise.
constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// Flipping the sign bit sends INT64_MIN to key 0 and 0 to 2^63. The value -1, all ones, becomes
// 2^63 − 1, just below the key of 0, so unsigned key order is signed order. int_of_key undoes it,
// since the XOR is its own inverse.
std::uint64_t int_key(std::int64_t value) { return std::bit_cast<std::uint64_t>(value) ^ sign_bit; }
std::int64_t int_of_key(std::uint64_t key) { return std::bit_cast<std::int64_t>(key ^ sign_bit); }

// total_order_key gives a signed integer ordered by totalOrder, and the same flip makes that order
// hold for the unsigned key. float_of_key reverses both steps.
std::uint64_t float_key(double value) { return int_key(total_order_key(value)); }
double float_of_key(std::uint64_t key) { return from_total_order_key(int_of_key(key)); }

// Computes each element's key on demand, so sorted_distinct_labels decides whether a full key
// array is ever built.
template <class T, class Key, class Label>
std::vector<T> sorted_labels(VectorView<T> y, Key key, Label label) {
    return sorted_distinct_labels(y.size, [&](std::size_t i) { return key(y[i]); }, label);
}

constexpr const char* not_fitted_int = "LabelEncoder not fitted on integers";
constexpr const char* not_fitted_str = "LabelEncoder not fitted on strings";
constexpr const char* not_fitted_float = "LabelEncoder not fitted on floats";

}  // namespace

// The new classes are assigned first and the other kinds cleared after, so the transforms then
// answer only for integers.
void LabelEncoderCore::fit_int(VectorView<std::int64_t> y) {
    classes_int =
        sorted_labels(y, [](std::int64_t v) { return int_key(v); }, [](std::uint64_t k) { return int_of_key(k); });
    classes_str.reset();
    classes_float.reset();
}

// Takes y by value and hands it to sorted_unique, so the strings are moved rather than copied
// again.
void LabelEncoderCore::fit_str(std::vector<std::string> y) {
    classes_str = sorted_unique(std::move(y));
    classes_int.reset();
    classes_float.reset();
}

void LabelEncoderCore::fit_float(VectorView<double> y) {
    classes_float =
        sorted_labels(y, [](double v) { return float_key(v); }, [](std::uint64_t k) { return float_of_key(k); });
    classes_int.reset();
    classes_str.reset();
}

Result<std::vector<std::int64_t>> LabelEncoderCore::transform_int(VectorView<std::int64_t> y) const {
    return encode_labels(classes_int, not_fitted_int, y.size,
                         [&](std::size_t i) -> const std::int64_t& { return y[i]; });
}

Result<std::vector<std::int64_t>> LabelEncoderCore::transform_str(const std::vector<std::string>& y) const {
    return encode_labels(classes_str, not_fitted_str, y.size(),
                         [&](std::size_t i) -> const std::string& { return y[i]; });
}

Result<std::vector<std::int64_t>> LabelEncoderCore::transform_float(VectorView<double> y) const {
    return encode_labels(classes_float, not_fitted_float, y.size, [&](std::size_t i) -> const double& { return y[i]; });
}

Result<std::vector<std::int64_t>> LabelEncoderCore::inverse_transform_int(VectorView<std::int64_t> y) const {
    return decode_labels(classes_int, not_fitted_int, y);
}

Result<std::vector<std::string>> LabelEncoderCore::inverse_transform_str(VectorView<std::int64_t> y) const {
    return decode_labels(classes_str, not_fitted_str, y);
}

Result<std::vector<double>> LabelEncoderCore::inverse_transform_float(VectorView<std::int64_t> y) const {
    return decode_labels(classes_float, not_fitted_float, y);
}

}  // namespace velmoran
