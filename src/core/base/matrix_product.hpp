// Products of tall matrices (many rows, few columns) through Eigen, summed over
// blocks of rows on the worker pool with the partials added in block order (see
// block_reduce.hpp): a result is the same for the same block size, whatever the
// pool does. A block size of at least the row count computes on the calling thread.
#pragma once

#include <cstddef>

#include "core/base/array.hpp"
#include "core/base/function_ref.hpp"

namespace velmoran {

// Aᵀ·B for two views with the same row count and any strides: a new p×q row-major
// matrix (p and q the column counts of A and B). Each block of `block_rows` rows
// adds Aₖᵀ·Bₖ; a view whose rows or columns are not each one run of memory with a
// positive step is copied a few hundred rows at a time.
Array2<double> at_b(MatrixView<double> A, MatrixView<double> B, std::size_t block_rows);

// Writes rows [lo, hi) of a matrix, row-major, `width` values per row, into `out`.
// Called from several pool threads at once, each with its own `out`.
using RowWriter = function_ref<void(std::size_t lo, std::size_t hi, double* out)>;

// ZᵀZ, a new width×width row-major matrix, for a matrix Z of `rows` rows that is
// never held whole: `write_rows` produces it a few hundred rows at a time (a design
// matrix with a constant column, centred or imputed rows, a target column beside
// the features), so Z is read once, from cache. The lower triangle is computed
// by symmetric rank updates and mirrored into the upper one.
Array2<double> gram_of_rows(std::size_t rows, std::size_t width, std::size_t block_rows, RowWriter write_rows);

}  // namespace velmoran
