// The tall least-squares fit when its normal matrix does not factorise, or does
// with a pivot at rounding level: columns that are combinations of others. The
// answer is then the least-squares one of least norm (the penalised one for Ridge),
// the intercept left out of the norm, as on centred data; a cut relative to each
// column's own scale tells rounding from rank, so the answer is the same in any units.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran {

// The relative size below which a pivot or an eigenvalue of a normal matrix from
// `rows` rows of `cols` columns is taken as rounding: max(rows, cols)·ε.
double normal_matrix_rounding(std::size_t rows, std::size_t cols);

// Whether the factor L of A (from cholesky_decompose) has a pivot L[i][i]² at most
// `rounding` times A[i][i]: a column the earlier ones explain to rounding level.
bool has_rounding_pivot(const Array2<double>& L, const Array2<double>& A, double rounding);

// The fit from `moments` = ZᵀZ over the rows Z[i] = [1, X[i] − shift, y[i] − y_shift]
// with an intercept, or [X[i], y[i]] without one (shift unused), and from `raw` =
// the normal matrix of the unshifted rows (the ones column first with an intercept).
// A negative alpha that leaves the system not positive definite fails with "Matrix is
// not positive definite", naming the collinear columns when there are some.
Result<LinearFit> fit_collinear_least_squares(const Array2<double>& moments, const Array2<double>& raw,
                                              std::span<const double> shift, double y_shift, bool fit_intercept,
                                              std::optional<double> ridge_alpha, std::size_t rows);

}  // namespace velmoran
