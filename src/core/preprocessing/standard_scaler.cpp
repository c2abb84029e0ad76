#include "core/preprocessing/standard_scaler.hpp"

#include <cmath>
#include <limits>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"
#include "core/preprocessing/shared.hpp"

namespace velmoran {

using namespace preprocessing;

namespace {

double unrolled_sum(const double* x, std::size_t n, std::ptrdiff_t step) {
    double p[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    std::size_t full = n / 8 * 8;
    for (std::size_t b = 0; b < full; b += 8)
        for (std::size_t k = 0; k < 8; ++k) p[k] += x[static_cast<std::ptrdiff_t>(b + k) * step];
    double sum = 0.0 + (p[0] + p[4]);
    sum += p[1] + p[5];
    sum += p[2] + p[6];
    sum += p[3] + p[7];
    for (std::size_t i = full; i < n; ++i) sum += x[static_cast<std::ptrdiff_t>(i) * step];
    return sum;
}

Status check_transform_input(const StandardScaler& s, MatrixView<double> X) {
    VM_TRY(check_fitted(s.mean.has_value() && s.scale.has_value(), "StandardScaler"));
    require_memory({bytes_for<double>(X.rows, X.cols)});  // the result
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(check_feature_count(s.mean->size(), X.cols));
    if (s.with_std) return check_state_lengths("StandardScaler", s.mean->size(), {{"scale", *s.scale}});
    return {};
}

// The divisor of a column: 1 where the deviation sqrt(var) is within the rounding
// error of the mean. A sum of n values is off by at most (n - 1)·u·Σ|x| (u = eps / 2),
// so the mean of a constant column is off by at most n·u·|mean|, and that error is
// every deviation from it; eps in place of u leaves room for the roundings of the
// squares and of |mean| itself. Such a column maps to x - mean, not to rounding
// noise divided by rounding noise.
double scale_for(double var, double mean, double n) {
    const double deviation = std::sqrt(var);
    if (var == 0.0 || deviation <= n * std::numeric_limits<double>::epsilon() * std::abs(mean)) return 1.0;
    return deviation;
}

}  // namespace

double column_sum(VectorView<double> column) {
    if (column.stride == 1) return unrolled_sum(column.data, column.size, 1);
    if (column.stride == -1 && column.size > 0)
        return unrolled_sum(column.data - static_cast<std::ptrdiff_t>(column.size - 1), column.size, 1);
    double sum = 0.0;
    for (std::size_t i = 0; i < column.size; ++i) sum += column[i];
    return sum;
}


Status StandardScaler::fit(MatrixView<double> X) {
    if (X.size() == 0) return fail("Input array is empty");
    require_holdable(X.rows, X.cols);
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    std::size_t d = X.cols;
    auto n = static_cast<double>(X.rows);
    Array1<double> new_mean({d}), new_var({d}), new_scale({d});
    parallel_for_each(0, d, [&](std::size_t j) {
        VectorView<double> column = X.column(j);
        double m = column_sum(column) / n;
        double squares = -0.0;
        for (std::size_t i = 0; i < column.size; ++i) squares += (column[i] - m) * (column[i] - m);
        double v = squares / n;
        new_mean.data[j] = m;
        new_var.data[j] = v;
        new_scale.data[j] = scale_for(v, m, n);
    });
    // Finite values whose sum or squares leave the float64 range.
    VM_TRY(check_fitted_finite(new_mean.data, "means"));
    VM_TRY(check_fitted_finite(new_var.data, "variances"));
    mean = std::move(new_mean);
    var = std::move(new_var);
    scale = std::move(new_scale);
    n_samples_seen = X.rows;
    return {};
}

Result<Array2<double>> StandardScaler::transform(MatrixView<double> X) const {
    VM_TRY(check_transform_input(*this, X));
    Array2<double> out = copy_for_transform(X);
    const double* m = mean->data.data();
    const double* s = scale->data.data();
    for_each_element(out, [&](double x, std::size_t j) {
        if (with_mean) x = x - m[j];
        if (with_std) x = x / s[j];
        return x;
    });
    return out;
}

Result<Array2<double>> StandardScaler::inverse_transform(MatrixView<double> X) const {
    VM_TRY(check_transform_input(*this, X));
    Array2<double> out = copy_for_transform(X);
    const double* m = mean->data.data();
    const double* s = scale->data.data();
    for_each_element(out, [&](double x, std::size_t j) {
        if (with_std) x = x * s[j];
        if (with_mean) x = x + m[j];
        return x;
    });
    return out;
}

}  // namespace velmoran
