// Gaussian elimination without row exchanges of a d x d matrix, in blocks of
// columns, with the updates below each block on the worker pool.
//
// Step f subtracts q·(row f) from every row i below it, q = A[i][f] / A[f][f],
// and each element A[i][j] receives its subtractions for f = 0, 1, ... in that
// order. The blocked order keeps that: a block of kPanel pivot columns is
// eliminated first on its own columns, then the rows of the block on the columns
// to its right, then every row below on them, each element taking the block's
// subtractions in pivot order, one rounded multiply and one rounded subtraction
// each. So the result is the same, bit for bit, as eliminating column after
// column over the whole matrix, whatever the pool's size.
#pragma once

#include <cstddef>

namespace velmoran {

// Eliminates the row-major d x d matrix `upper` in place; only its upper triangle
// is meaningful afterwards. Columns whose pivot magnitude is below `tiny_pivot`
// are not eliminated: eliminated[f] tells which were (0 or 1 for f < d - 1, the
// last column never), and multipliers[f x d + i] holds the multiplier of row i > f
// of an eliminated column f. `multipliers` and `eliminated` are d x d and d long.
void eliminate_without_exchanges(double* upper, double* multipliers, unsigned char* eliminated, std::size_t d,
                                 double tiny_pivot);

}  // namespace velmoran
