// Least squares with fewer rows than coefficients (n < p, the intercept counted).
// The p×p normal matrix XaᵀXa then has rank n at most, and solving with it costs p³
// whatever n is. These fits give the same coefficients from the n×n matrix of the
// rows' dot products instead, w = Xcᵀa with (Xc·Xcᵀ + αI)a = y − ȳ, Xc the columns
// less their means when an intercept is fitted (the intercept, not penalised, is
// ȳ − x̄·w):
//  - Ridge with a positive alpha: the ridge answer;
//  - LinearRegression and Ridge(alpha=0): the least-squares answer of least norm,
//    the intercept left out of the norm.
// A blocked Cholesky factorisation solves for a, refined from the rows where the
// rounding of Xc·Xcᵀ (squared singular values) would move it. Rows it cannot resolve
// (singular values far below the largest, or rows that others explain) are solved
// from a QR factor of Xcᵀ, as lstsq would solve them: by substitution when plainly
// of full rank, else from the eigenpairs of Xc·Xcᵀ when they split cleanly and the
// rows are null along the dropped ones, else from the factor's singular values.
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
// "Matrix is not positive definite" for a negative alpha: the p×p matrix is then
// negative on the directions X does not span.
Result<LinearFit> fit_wide_least_squares(MatrixView<double> X, VectorView<double> y, std::vector<double> means,
                                         bool fit_intercept, std::optional<double> ridge_alpha);

}  // namespace velmoran
