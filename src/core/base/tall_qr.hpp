// The triangular factor R of a Householder QR of a tall matrix (many rows, few
// columns) that is never held whole, for least squares that the normal equations
// cannot hold: RᵀR = ZᵀZ, but R is found from Z itself, to the rounding of Z
// rather than of its squares.
#pragma once

#include <Eigen/Dense>
#include <cstddef>

#include "core/base/matrix_product.hpp"

namespace velmoran {

// Rows per block of tall_qr_factor for `width` columns, set by the shape alone so
// the factor is the same on any pool: one block below 1000 rows, else
// max(512, 8·width, ⌈n/64⌉): at most 64 blocks, and few enough that combining their
// factors costs a small share of the blocks' own.
std::size_t tall_qr_block_rows(std::size_t rows, std::size_t width);

// R (width×width, upper triangular, zero below) for the matrix Z of `rows` rows
// written by `write_rows` (see gram_of_rows). Each block of `block_rows` rows is
// factored on the pool; the blocks' factors are then combined pairwise, 2k with
// 2k + 1, then 4k with 4k + 2, ..., so the result depends on the block size only.
// Row signs of R are those Householder reflections give.
Eigen::MatrixXd tall_qr_factor(std::size_t rows, std::size_t width, std::size_t block_rows, RowWriter write_rows);

}  // namespace velmoran
