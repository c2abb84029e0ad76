// What every dense linear model does with its inputs: the ordered checks of fit
// and predict, the per-column replacement values for NaN, and the design matrix
// with a constant column.
#pragma once

#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Fit: "Input array is empty", "Sample count mismatch: X has {} rows, y has {}
// elements", "Input contains infinity values" (X; NaN is accepted), then "Input
// contains NaN or infinity values" (y), in this order.
Status check_dense_fit(MatrixView<double> X, VectorView<double> y);

// Predict: "Model is not fitted yet" (no coefficients, whatever X is), "Feature
// mismatch: expected {}, got {}", "Input contains infinity values", "Model is not
// fitted yet" (no replacement values), then "Inconsistent model state" when a
// restored record holds replacement values of another length than the coefficients.
Status check_dense_predict(const std::optional<Array1<double>>& coef,
                           const std::optional<std::vector<double>>& impute_values, MatrixView<double> X);

struct NanColumnMeans {
    std::vector<double> means;     // one per column of X
    std::vector<double> observed;  // each column's count of non-NaN values
    bool has_nan = false;          // whether X holds a NaN
};

// Each column's mean over its non-NaN values (0 for a column that is all NaN). The
// values are summed in row order within blocks of at least 4096 rows, and the
// blocks' sums in block order, whatever the pool.
NanColumnMeans nan_column_means(MatrixView<double> X);

struct ColumnMeans {
    std::vector<double> means;              // one per column of X
    std::vector<double> observed;           // each column's count of non-NaN values
    std::optional<Array2<double>> imputed;  // X with each NaN replaced, when X holds one
};

// nan_column_means, whether or not X holds a NaN: prediction replaces a NaN by
// them. When X holds a NaN, also a row-major copy of X with every NaN replaced by
// its column's mean.
ColumnMeans compute_column_means_and_impute(MatrixView<double> X);

// A new n×(d+1) row-major matrix: a column of 1.0, then the columns of X.
Array2<double> add_intercept_column(MatrixView<double> X);

}  // namespace velmoran
