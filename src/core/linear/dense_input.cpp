#include "core/linear/dense_input.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/block_reduce.hpp"
#include "core/base/format.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"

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

// Adds every column of rows lo .. hi - 1 into `sums`, in row order, NaN skipped.
// A sum that starts at +0.0 never becomes -0.0, so adding +0.0 for a NaN is
// skipping it; on contiguous rows the loop over the columns runs on vector registers.
template <bool Contiguous>
void add_rows(MatrixView<double> X, std::size_t lo, std::size_t hi, ColumnSums& sums) {
    const std::ptrdiff_t step = Contiguous ? 1 : X.col_stride;
    double* __restrict sum = sums.sum.data();
    double* __restrict count = sums.count.data();
    for (std::size_t i = lo; i < hi; ++i) {
        const double* row = &X(i, 0);
        for (std::size_t j = 0; j < X.cols; ++j) {
            const double x = row[std::ptrdiff_t(j) * step];
            const bool present = x == x;
            sum[j] += present ? x : 0.0;
            count[j] += present ? 1.0 : 0.0;
        }
    }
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
        if (X.col_stride == 1) add_rows<true>(X, lo, hi, sums);
        else add_rows<false>(X, lo, hi, sums);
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
    const ColumnSums sums = non_nan_sums(X);  // counts exact: below 2^53 rows
    NanColumnMeans result{std::vector<double>(X.cols, 0.0), false};
    for (std::size_t j = 0; j < X.cols; ++j) {
        result.has_nan |= sums.count[j] < double(X.rows);
        if (sums.count[j] > 0.0) result.means[j] = sums.sum[j] / sums.count[j];
    }
    return result;
}

ColumnMeans compute_column_means_and_impute(MatrixView<double> X) {
    NanColumnMeans columns = nan_column_means(X);
    ColumnMeans result{std::move(columns.means), std::nullopt};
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
