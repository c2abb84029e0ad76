// The tall least-squares fit when the normal equations cannot hold the answer:
// columns that others explain to within their rounding, or so nearly that squaring
// them in the normal matrix loses the answer (singular values far below the largest,
// or columns far from zero with an intercept). The answer is then taken from a QR
// factor of the centred rows themselves, as a QR or SVD solve of X would give it;
// columns that are combinations of others to rounding level of X give the answer of
// least norm (the penalised one for Ridge), the intercept left out of the norm.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/linear/least_squares.hpp"

namespace velmoran {

// The relative size below which a singular value of X (`rows` rows, `cols`
// coefficients) is taken as rounding: max(rows, cols)·ε, as LAPACK's least squares.
double rounding_of_rows(std::size_t rows, std::size_t cols);

// The relative rounding of the entries of a normal matrix of `p` columns summed over
// `rows` rows in blocks of row tiles of a few hundred, and of solving with it.
double normal_matrix_rounding(std::size_t rows, std::size_t p);

// How far the normal equations G·W = R, as factored (G = L·Lᵀ, with the penalty on
// its diagonal), can be from their answer: `drift` is the relative size of the
// coefficients' error their rounding allows (that of G's entries, taken over `rows`
// rows, magnified by G's condition); `hold` whether the coefficients then move by less
// than 1e-6 of themselves and the residual sum of squares by less than 1e-8 of itself.
// `yy` is the target's sum of squares over the same rows, `penalty` the α‖w‖² of W.
struct NormalEquationsCheck {
    bool hold = false;
    double drift = 0.0;
};
NormalEquationsCheck check_normal_equations(const Array2<double>& G, const Array2<double>& L, const Array2<double>& R,
                                            const Array2<double>& W, double yy, double penalty, std::size_t rows);

// The fit of fit_least_squares from a QR factor of the rows [1, X − means, y − y_mean]
// (with an intercept) or [X, y], X having passed the fit checks with its NaN already
// replaced. `raw_norms` holds each column's norm before centring. A negative alpha
// that leaves the system not positive definite fails with "Matrix is not positive
// definite", naming the collinear columns when there are some.
Result<LinearFit> fit_qr_least_squares(MatrixView<double> X, VectorView<double> y, std::span<const double> means,
                                       double y_mean, std::span<const double> raw_norms, bool fit_intercept,
                                       std::optional<double> ridge_alpha);

}  // namespace velmoran
