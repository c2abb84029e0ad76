#include "core/linear/dense_input.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/block_reduce.hpp"
#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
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

// Columns per task of the column sums: one cache line of a row-major row.
constexpr std::size_t kSumColumns = 8;

// Each column's sum and count of non-NaN values, added in row order. The columns
// go to the pool in groups, each group wholly summed by one task, so the sums do
// not depend on the pool; a task reads only its columns' part of every row.
void non_nan_sums(MatrixView<double> X, std::vector<double>& sums, std::vector<std::size_t>& counts) {
    parallel_for_each(0, block_count(X.cols, kSumColumns), [&](std::size_t group) {
        const std::size_t first = group * kSumColumns, width = std::min(kSumColumns, X.cols - first);
        double sum[kSumColumns] = {};
        std::size_t count[kSumColumns] = {};
        for (std::size_t i = 0; i < X.rows; ++i) {
            const double* row = &X(i, first);
            for (std::size_t k = 0; k < width; ++k) {
                const double x = row[std::ptrdiff_t(k) * X.col_stride];
                const bool present = !std::isnan(x);
                // A sum that starts at +0.0 never becomes -0.0, so adding +0.0 is skipping.
                sum[k] += present ? x : 0.0;
                count[k] += present;
            }
        }
        std::copy_n(sum, width, sums.begin() + std::ptrdiff_t(first));
        std::copy_n(count, width, counts.begin() + std::ptrdiff_t(first));
    });
}

}  // namespace

ColumnMeans compute_column_means_and_impute(MatrixView<double> X) {
    ColumnMeans result{std::vector<double>(X.cols, 0.0), std::nullopt};
    std::vector<double>& sums = result.means;
    std::vector<std::size_t> counts(X.cols, 0);
    non_nan_sums(X, sums, counts);
    bool has_nan = false;
    for (std::size_t j = 0; j < X.cols; ++j) {
        has_nan |= counts[j] < X.rows;
        sums[j] = counts[j] > 0 ? sums[j] / double(counts[j]) : 0.0;
    }
    if (!has_nan) return result;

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
