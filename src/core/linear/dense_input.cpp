#include "core/linear/dense_input.hpp"

#include <cmath>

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

ColumnMeans compute_column_means_and_impute(MatrixView<double> X) {
    ColumnMeans result{std::vector<double>(X.cols, 0.0), std::nullopt};
    std::vector<double>& sums = result.means;
    std::vector<std::size_t> counts(X.cols, 0);
    for (std::size_t i = 0; i < X.rows; ++i) {
        for (std::size_t j = 0; j < X.cols; ++j) {
            const double x = X(i, j);
            if (std::isnan(x)) continue;
            sums[j] += x;
            ++counts[j];
        }
    }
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
