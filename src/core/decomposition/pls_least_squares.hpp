// Minimum-norm least squares of column-centred data, worked in the space of the
// rows (n x n) where there are fewer rows than columns, else in the space of the
// columns (p x p).
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The p x q coefficients Xc⁺ Yc, the min-norm least squares of Yc on Xc (both
// column-centred, n rows), where squared singular values at or below `cut`
// count as zero. The direction of the all-ones vector, which the centring
// annihilates, is removed before anything is factored, and directions at
// rounding level (singular values below max(n, p)·ε of the largest) count as
// zero too, so that a constant column, a block of columns that sums to a
// constant or a column repeated gives the same answer as the same data without
// it. Where the data are well conditioned the answer comes from a Cholesky
// solve on the smaller Gram matrix refined against the residual; where they have
// a clear rank below full, from a complete orthogonal decomposition; else from a
// QR factorisation of the data and the SVD of its triangle. Overwrites Xc and
// Yc. Fails with "Input values overflow: the fitted coefficients are not
// finite" where the products of the data overflow.
Result<Array2<double>> min_norm_coefficients(Array2<double>& Xc, Array2<double>& Yc, double cut);

}  // namespace velmoran
