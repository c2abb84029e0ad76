#include "core/linear/dense_input.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"
#include "core/base/format.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {

Status check_dense_fit(MatrixView<double> X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X, y));
    if (any_infinite(X)) return fail("Input contains infinity values");
    if (!all_finite(y)) return fail("Input contains NaN or infinity values");
    return {};
}

Status check_dense_predict(const std::optional<Array1<double>>& coef,
                           const std::optional<std::vector<double>>& impute_values, MatrixView<double> X) {
    VM_TRY(check_fitted(coef.has_value()));
    VM_TRY(check_feature_count(coef->size(), X.cols));
    if (any_infinite(X)) return fail("Input contains infinity values");
    VM_TRY(check_fitted(impute_values.has_value()));
    if (impute_values->size() != coef->size()) return fail("Inconsistent model state");
    return {};
}

namespace {

struct ColumnSums {
    std::vector<double> sum, count;  // of the non-NaN values, per column
};

// x into sum and 1 into count in the lanes where x is not NaN. A sum that
// starts at +0.0 never becomes -0.0, so adding +0.0 for a NaN is skipping it.
template <class V>
VELMORAN_KERNEL_BODY void add_present(V x, V& sum, V& count) {
    using M = typename lanes::Vec<sizeof(V) / sizeof(double)>::Mask;
    const M present = M(x == x);
    sum += V(M(x) & present);
    count += V(M(lanes::splat<V>(1.0)) & present);
}

// x into column j's sum and count, unless NaN.
inline void add_present(double x, double* sum, double* count, std::size_t j) {
    const bool present = x == x;
    sum[j] += present ? x : 0.0;
    count[j] += present ? 1.0 : 0.0;
}

// Adds every column of rows lo .. hi - 1 into sum and count, each column in row
// order, NaN skipped, a lane a column: the bits of adding a column at a time, on
// every vector width. Contiguous rows are read once, a row at a time; other
// layouts two vectors of columns at a time, down the rows, lane by lane.
template <class V>
VELMORAN_KERNEL_BODY void add_rows_body(MatrixView<double> X, std::size_t lo, std::size_t hi, double* sum,
                                        double* count) {
    constexpr std::size_t W = sizeof(V) / sizeof(double), G = 2;
    if (X.col_stride == 1) {
        for (std::size_t i = lo; i < hi; ++i) {
            const double* row = &X(i, 0);
            std::size_t j = 0;
            for (; j + W <= X.cols; j += W) {
                V s = lanes::load<V>(sum + j), c = lanes::load<V>(count + j);
                add_present(lanes::load<V>(row + j), s, c);
                lanes::store(sum + j, s);
                lanes::store(count + j, c);
            }
            for (; j < X.cols; ++j) add_present(row[j], sum, count, j);
        }
        return;
    }
    std::size_t j = 0;
    for (; j + G * W <= X.cols; j += G * W) {
        V s[G], c[G];
        for (std::size_t g = 0; g < G; ++g) {
            s[g] = lanes::load<V>(sum + j + g * W);
            c[g] = lanes::load<V>(count + j + g * W);
        }
        for (std::size_t i = lo; i < hi; ++i) {
            const double* row = &X(i, j);
            for (std::size_t g = 0; g < G; ++g) {
                V x;
                for (std::size_t l = 0; l < W; ++l) x[l] = row[std::ptrdiff_t(g * W + l) * X.col_stride];
                add_present(x, s[g], c[g]);
            }
        }
        for (std::size_t g = 0; g < G; ++g) {
            lanes::store(sum + j + g * W, s[g]);
            lanes::store(count + j + g * W, c[g]);
        }
    }
    for (; j < X.cols; ++j)
        for (std::size_t i = lo; i < hi; ++i) add_present(X(i, j), sum, count, j);
}

VELMORAN_TARGET_AVX512 void add_rows_avx512(const MatrixView<double>& X, std::size_t lo, std::size_t hi, double* sum,
                                            double* count) {
    add_rows_body<lanes::Vec<8>::Lanes>(X, lo, hi, sum, count);
}
VELMORAN_TARGET_AVX2 void add_rows_avx2(const MatrixView<double>& X, std::size_t lo, std::size_t hi, double* sum,
                                        double* count) {
    add_rows_body<lanes::Vec<4>::Lanes>(X, lo, hi, sum, count);
}
void add_rows_baseline(const MatrixView<double>& X, std::size_t lo, std::size_t hi, double* sum, double* count) {
    add_rows_body<lanes::Vec<2>::Lanes>(X, lo, hi, sum, count);
}

void add_rows(MatrixView<double> X, std::size_t lo, std::size_t hi, ColumnSums& sums) {
    if (cpu_has_avx512f()) return add_rows_avx512(X, lo, hi, sums.sum.data(), sums.count.data());
    if (cpu_has_avx2()) return add_rows_avx2(X, lo, hi, sums.sum.data(), sums.count.data());
    add_rows_baseline(X, lo, hi, sums.sum.data(), sums.count.data());
}

// Rows per block of the column sums: at least 4096, and at most 64 blocks.
std::size_t sum_block_rows(std::size_t rows) { return std::max<std::size_t>(4096, block_count(rows, 64)); }

// Each column's sum and count of non-NaN values: each block of rows is added in
// row order on the pool, and the blocks' sums in block order, so the result does
// not depend on the pool (and up to 4096 rows is the sum in row order).
ColumnSums non_nan_sums(MatrixView<double> X) {
    const ColumnSums zero{std::vector<double>(X.cols, 0.0), std::vector<double>(X.cols, 0.0)};
    auto block = [&](std::size_t lo, std::size_t hi) {
        ColumnSums sums = zero;
        add_rows(X, lo, hi, sums);
        return sums;
    };
    auto add = [](ColumnSums& total, const ColumnSums& part) {
        for (std::size_t j = 0; j < total.sum.size(); ++j) {
            total.sum[j] += part.sum[j];
            total.count[j] += part.count[j];
        }
    };
    return reduce_blocks(X.rows, sum_block_rows(X.rows), zero, block, add);
}

}  // namespace

NanColumnMeans nan_column_means(MatrixView<double> X) {
    ColumnSums sums = non_nan_sums(X);  // counts exact: below 2^53 rows
    NanColumnMeans result{std::vector<double>(X.cols, 0.0), std::move(sums.count), false};
    for (std::size_t j = 0; j < X.cols; ++j) {
        result.has_nan |= result.observed[j] < double(X.rows);
        if (result.observed[j] > 0.0) result.means[j] = sums.sum[j] / result.observed[j];
    }
    return result;
}

ColumnMeans compute_column_means_and_impute(MatrixView<double> X) {
    NanColumnMeans columns = nan_column_means(X);
    ColumnMeans result{std::move(columns.means), std::move(columns.observed), std::nullopt};
    if (!columns.has_nan) return result;

    Array2<double> imputed({X.rows, X.cols}, row_major_copy(X));
    for (std::size_t i = 0; i < X.rows; ++i) {
        double* row = imputed.data.data() + i * X.cols;
        for (std::size_t j = 0; j < X.cols; ++j)
            if (std::isnan(row[j])) row[j] = result.means[j];
    }
    result.imputed = std::move(imputed);
    return result;
}

Array2<double> add_intercept_column(MatrixView<double> X) {
    Array2<double> out({X.rows, X.cols + 1}, 1.0);
    if (X.rows > 0) copy_rows_into(X, 0, X.rows, out.data.data() + 1, X.cols + 1);
    return out;
}

}  // namespace velmoran
