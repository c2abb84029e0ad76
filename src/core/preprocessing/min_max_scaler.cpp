/*
 * Fits and applies a per-column linear map onto feature_range. fit scans each column's minimum and
 * maximum in parallel and stores a scale and an offset, so that a value x becomes scale·x +
 * offset. transform applies that map to a copy of the input, and inverse_transform undoes it. Both
 * transforms need fitted or restored state first, and both check the lengths of the stored arrays
 * before reading them.
 */
#include "core/preprocessing/min_max_scaler.hpp"

#include <cmath>
#include <limits>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"
#include "core/preprocessing/shared.hpp"

namespace velmoran {

using namespace preprocessing;

namespace {

// The value and width checks both MinMaxScaler transforms share.
Status check_min_max_input(const MinMaxScaler& s, MatrixView<double> X) {
    // The result's memory is requested before the value scan. s.scale is dereferenced here, so
    // callers must confirm fitted state first.
    require_memory({bytes_for<double>(X.rows, X.cols)});  // the result
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    return check_feature_count(s.scale->size(), X.cols);
}

Status check_ordered_range(std::pair<double, double> range) {
    // Equal bounds fail. A NaN bound makes the comparison false, so it passes here.
    if (range.first >= range.second) return fail("feature_range min must be less than max");
    return {};
}

}  // namespace

// Checks the order only; finiteness is left to fit and to check_new_range.
Result<MinMaxScaler> MinMaxScaler::create(double lower, double upper) {
    VM_TRY(check_ordered_range({lower, upper}));
    MinMaxScaler s;
    s.feature_range = {lower, upper};
    return s;
}

Status MinMaxScaler::check_finite_range(std::pair<double, double> range) {
    if (!std::isfinite(range.first) || !std::isfinite(range.second))
        return fail("feature_range must hold finite bounds");
    return {};
}

Status MinMaxScaler::check_new_range(std::pair<double, double> range) {
    VM_TRY(check_ordered_range(range));
    return check_finite_range(range);
}

// Every check runs before any state changes. Example: column [2, 6] with range (0, 1) gives range
// 4, scale 0.25 and offset 0 − 2·0.25 = −0.5, so 2 maps to 0 and 6 maps to 1.
Status MinMaxScaler::fit(MatrixView<double> X) {
    VM_TRY(check_finite_range(feature_range));
    if (X.size() == 0) return fail("Input array is empty");
    require_holdable(X.rows, X.cols);
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    std::size_t d = X.cols;
    auto [lower, upper] = feature_range;
    Array1<double> new_min({d}), new_max({d}), new_scale({d}), new_offset({d});
    parallel_for_each(0, d, [&](std::size_t j) {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < X.rows; ++i) {
            double x = X(i, j);
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        // A constant column has range 0 and gets scale 1, so its offset is lower − lo and every
        // value maps to lower. An infinite range gives scale 0 and offset lower.
        double range = hi - lo;
        // A range that overflows to infinity gives scale 0.
        double s = range != 0.0 ? (upper - lower) / range : 1.0;
        new_min.data[j] = lo;
        new_max.data[j] = hi;
        new_scale.data[j] = s;
        new_offset.data[j] = lower - lo * s;
    });
    // The four arrays are replaced together, only after every column is done.
    data_min = std::move(new_min);
    data_max = std::move(new_max);
    scale = std::move(new_scale);
    min = std::move(new_offset);
    return {};
}

Result<Array2<double>> MinMaxScaler::transform(MatrixView<double> X) const {
    VM_TRY(check_fitted(scale.has_value() && min.has_value(), "MinMaxScaler"));
    VM_TRY(check_min_max_input(*this, X));
    // Only min needs a length check here, because check_min_max_input already matched the length
    // of scale to the width of X.
    VM_TRY(check_state_lengths("MinMaxScaler", scale->size(), {{"min", *min}}));
    Array2<double> out = copy_for_transform(X);
    const double* s = scale->data.data();
    const double* offset = min->data.data();
    for_each_element(out, [&](double x, std::size_t j) { return s[j] * x + offset[j]; });
    return out;
}

Result<Array2<double>> MinMaxScaler::inverse_transform(MatrixView<double> X) const {
    VM_TRY(check_fitted(scale.has_value() && min.has_value() && data_min.has_value(), "MinMaxScaler"));
    VM_TRY(check_min_max_input(*this, X));
    VM_TRY(check_state_lengths("MinMaxScaler", scale->size(), {{"min", *min}, {"data_min", *data_min}}));
    Array2<double> out = copy_for_transform(X);
    const double* s = scale->data.data();
    const double* offset = min->data.data();
    const double* lowest = data_min->data.data();
    // A zero scale comes from fit only for an overflowed range, so every value in that column
    // decodes to its training minimum.
    for_each_element(out, [&](double x, std::size_t j) { return s[j] != 0.0 ? (x - offset[j]) / s[j] : lowest[j]; });
    return out;
}

}  // namespace velmoran
