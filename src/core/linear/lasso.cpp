#include "core/linear/lasso.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/scratch_array.hpp"
#include "core/base/validate.hpp"
#include "core/linear/dense_input.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran {
namespace {

// Σ term(i) for i < n over eight interleaved partial sums, so that the loop runs
// on vector registers; the partials are then added pairwise.
template <class Term>
double lane_sum(std::size_t n, Term&& term) {
    double s[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k) s[k] += term(i + k);
    for (; i < n; ++i) s[0] += term(i);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

double dot(const double* a, const double* b, std::size_t n) {
    return lane_sum(n, [&](std::size_t i) { return a[i] * b[i]; });
}

// NaN when some value is NaN or infinite, else 0 (v·0 is 0 for every finite v),
// so that a copy can look for both without a branch per value.
double non_finite_probe(const double* v, std::size_t n) {
    return lane_sum(n, [&](std::size_t i) { return v[i] * 0.0; });
}

constexpr std::size_t kCopyRows = 256;

// The working copy of the descent: X's columns one after another, each a run of
// n values as the sweeps read them.
struct Columns {
    ScratchArray<double> values;  // column j at [j·n, (j+1)·n)
    bool all_finite = true;       // X held no NaN and no infinity
};

// Copies X by blocks of rows on the pool, probing each block while it is in cache.
Columns column_major_copy(MatrixView<double> X) {
    const std::size_t n = X.rows, d = X.cols;
    Columns out{ScratchArray<double>(Array2<double>::allocatable_count({n, d})), true};
    std::atomic<bool> non_finite{false};
    parallel_for_each(0, block_count(n, kCopyRows), [&](std::size_t block) {
        const std::size_t lo = block * kCopyRows, hi = std::min(n, lo + kCopyRows);
        double probe = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            double* dst = out.values.data() + j * n + lo;
            for (std::size_t i = lo; i < hi; ++i) dst[i - lo] = X(i, j);
            probe += non_finite_probe(dst, hi - lo);
        }
        if (std::isnan(probe)) non_finite.store(true, std::memory_order_relaxed);
    });
    out.all_finite = !non_finite.load();
    return out;
}

struct ColumnStatistics {
    std::vector<double> means;  // zeros without centring
    std::vector<double> norms;  // squared
};

// Replaces each NaN of column j by fill[j] (with `fill`), centres each column on
// its mean (with `centre`) and takes its squared norm; each column wholly by one
// task, so nothing depends on the pool.
ColumnStatistics prepare_columns(double* values, std::size_t n, std::size_t d, const std::vector<double>* fill,
                                 bool centre) {
    ColumnStatistics out{std::vector<double>(d, 0.0), std::vector<double>(d, 0.0)};
    parallel_for_each(0, d, [&](std::size_t j) {
        double* column = values + j * n;
        if (fill != nullptr) std::replace_if(column, column + n, [](double v) { return std::isnan(v); }, (*fill)[j]);
        if (centre) {
            const double mean = lane_sum(n, [&](std::size_t i) { return column[i]; }) / double(n);
            for (std::size_t i = 0; i < n; ++i) column[i] -= mean;
            out.means[j] = mean;
        }
        out.norms[j] = dot(column, column, n);
    });
    return out;
}

// Cyclic sweeps over the coordinates from w = 0, with `residual` = targets − X·w
// kept up to date; stops after the first sweep whose largest change is below
// `tol`, or after `max_iter` sweeps.
// Built for AVX2 as well, chosen per call: the sums run in the same lanes, so
// both builds give the same bits.
VELMORAN_KERNEL_BODY std::vector<double> coordinate_descent_body(const double* columns,
                                                                 const std::vector<double>& norms,
                                                                 std::span<double> residual, double lambda,
                                                                 std::uint64_t max_iter, double tol) {
    const std::size_t n = residual.size(), d = norms.size();
    std::vector<double> w(d, 0.0);
    double* r = residual.data();
    for (std::uint64_t sweep = 0; sweep < max_iter; ++sweep) {
        double largest = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            const double* column = columns + j * n;
            const double s = norms[j];
            double value = 0.0;
            if (s != 0.0) {
                const double rho = dot(column, r, n) + w[j] * s;
                if (rho > lambda) value = (rho - lambda) / s;
                else if (rho < -lambda) value = (rho + lambda) / s;
            }
            const double delta = value - w[j];
            if (delta == 0.0 || std::isnan(delta)) continue;
            for (std::size_t i = 0; i < n; ++i) r[i] -= delta * column[i];
            w[j] = value;
            largest = std::max(largest, std::fabs(delta));
        }
        if (largest < tol) break;
    }
    return w;
}

VELMORAN_TARGET_AVX2 std::vector<double> coordinate_descent_avx2(const double* columns,
                                                                 const std::vector<double>& norms,
                                                                 std::span<double> residual, double lambda,
                                                                 std::uint64_t max_iter, double tol) {
    return coordinate_descent_body(columns, norms, residual, lambda, max_iter, tol);
}

std::vector<double> coordinate_descent_baseline(const double* columns, const std::vector<double>& norms,
                                                std::span<double> residual, double lambda, std::uint64_t max_iter,
                                                double tol) {
    return coordinate_descent_body(columns, norms, residual, lambda, max_iter, tol);
}

std::vector<double> coordinate_descent(const double* columns, const std::vector<double>& norms,
                                       std::span<double> residual, double lambda, std::uint64_t max_iter, double tol) {
    if (cpu_has_avx2()) return coordinate_descent_avx2(columns, norms, residual, lambda, max_iter, tol);
    return coordinate_descent_baseline(columns, norms, residual, lambda, max_iter, tol);
}

}  // namespace

Status Lasso::fit(MatrixView<double> X, VectorView<double> y) {
    // X is read once, into the working copy, which is probed for infinities and
    // NaN on the way; the checks run in their order only when something is wrong.
    if (X.rows == 0 || X.cols == 0 || X.rows != y.size) return check_dense_fit(X, y);
    const std::size_t n = X.rows, d = X.cols;
    Columns columns = column_major_copy(X);
    if (!columns.all_finite || !all_finite(y)) VM_TRY(check_dense_fit(X, y));
    // Each column's mean over its non-NaN values: it replaces NaN here and at prediction.
    std::vector<double> fill = compute_column_means_and_impute(X).means;
    const ColumnStatistics stats =
        prepare_columns(columns.values.data(), n, d, columns.all_finite ? nullptr : &fill, fit_intercept);

    std::vector<double> residual = contiguous_copy(y);
    double y_mean = 0.0;
    if (fit_intercept) {
        for (double v : residual) y_mean += v;
        y_mean /= double(n);
        for (double& v : residual) v -= y_mean;
    }
    std::vector<double> w =
        coordinate_descent(columns.values.data(), stats.norms, residual, alpha * double(n), max_iter, tol);

    double intercept = 0.0;
    if (fit_intercept) {
        intercept = y_mean;
        for (std::size_t j = 0; j < d; ++j) intercept -= w[j] * stats.means[j];
    }
    coef_ = make_vector(std::move(w));
    intercept_ = intercept;
    impute_values = std::move(fill);
    return {};
}

Result<Array1<double>> Lasso::predict(MatrixView<double> X) const {
    Array1<double> out({X.rows}, 0.0);
    VM_TRY(predict_in_place(X, out.data));
    return out;
}

Status Lasso::predict_in_place(MatrixView<double> X, std::span<double> out) const {
    return predict_linear_in_place(coef_, intercept_, impute_values, X, out);
}

}  // namespace velmoran
