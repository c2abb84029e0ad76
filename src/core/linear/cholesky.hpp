// Solving symmetric positive definite systems by Cholesky factorisation, in a
// fixed order of operations so that a solution is the same on every machine.
// Matrices are row-major Array2.
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The lower-triangular L with L·Lᵀ = A, reading only A's diagonal and lower
// triangle; its rows are shared out on the pool, with the same bits on any pool.
// A pivot of 0 or below fails with "Matrix is not positive definite"; a NaN
// pivot passes and propagates.
Result<Array2<double>> cholesky_decompose(const Array2<double>& A);

// W with L·Lᵀ·W = B: forward then back substitution, column by column.
Array2<double> cholesky_solve(const Array2<double>& L, const Array2<double>& B);

}  // namespace velmoran
