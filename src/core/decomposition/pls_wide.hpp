// Minimum-norm least squares for data with fewer rows than columns, worked in
// the space of the rows (n x n) instead of the columns (p x p).
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The p x q coefficients (Xcᵀ Xc)⁺ Xcᵀ Yc = Xcᵀ (Xc Xcᵀ)⁺ Yc, the min-norm least
// squares of Yc on Xc (both column-centred, n rows), where eigenvalues of the
// Gram matrix at or below `cut` count as zero; meant for n < p, where its cost
// is that of the n x n Gram matrix. The direction of the all-ones vector, which
// the centring annihilates, is removed before anything is factored, and
// directions at rounding level (singular values below max(n, p)·ε of the
// largest) count as zero too. Overwrites Xc and Yc. Fails with "Input values
// overflow: the fitted coefficients are not finite" where the products of the
// data overflow.
Result<Array2<double>> wide_pls_coefficients(Array2<double>& Xc, Array2<double>& Yc, double cut);

}  // namespace velmoran
