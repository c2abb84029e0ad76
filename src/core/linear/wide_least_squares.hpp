// Least squares with fewer rows than coefficients (n < p, the intercept counted).
// The p×p normal matrix XaᵀXa then has rank n at most, and solving with it costs p³
// whatever n is. These fits give the same coefficients from the n×n matrix of the
// rows' dot products instead:
//  - Ridge with a positive alpha: w = Xcᵀ(Xc·Xcᵀ + αI)⁻¹(y − ȳ), with Xc the columns
//    less their means when an intercept is fitted (the intercept, not penalised, is
//    ȳ − x̄·w), by a blocked Cholesky factorisation;
//  - LinearRegression, whose normal matrix is singular, and a Ridge whose alpha
//    leaves it singular: the system with 1e-8 added to its diagonal, as the retry of
//    the p×p solve does. That is w = Xaᵀ(Xa·Xaᵀ + 1e-8·I)⁻¹y, the least-squares
//    answer of least norm (the intercept counted in the norm) to within 1e-8 over the
//    squared singular values of Xa. It is taken from an eigen-decomposition of Xa·Xaᵀ
//    whose eigenvalues at rounding level, directions X does not span, are left out.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran {

// Whether fit_least_squares takes the n×n way: fewer rows than coefficients.
bool fewer_rows_than_coefficients(std::size_t rows, std::size_t cols, bool fit_intercept);

// The fit of fit_least_squares on an X that passed the fit checks, each NaN replaced
// by its column's value in `means` (which become the fit's impute_values). Fails with
// "Matrix is not positive definite" when alpha + 1e-8 is not positive: the shifted
// p×p matrix is then not positive definite on the directions X does not span.
Result<LinearFit> fit_wide_least_squares(MatrixView<double> X, VectorView<double> y, std::vector<double> means,
                                         bool fit_intercept, std::optional<double> ridge_alpha);

}  // namespace velmoran
