// Row-major copies of strided views, for algorithms that read rows as runs of memory.
#pragma once

#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

// The elements of X in row-major logical order, whatever its strides; rows are
// copied on the worker pool when X is large. A size no buffer can hold throws
// std::bad_alloc.
std::vector<double> row_major_copy(MatrixView<double> X);

// Copies rows [lo, hi) of X into `out`, row-major, with `out_stride` values from the
// start of one row to the next; reads X column by column when that walks its memory
// in order (Fortran order).
void copy_rows_into(MatrixView<double> X, std::size_t lo, std::size_t hi, double* out, std::size_t out_stride);

// The elements of v in logical order.
std::vector<double> contiguous_copy(VectorView<double> v);

// v itself when it is one run of memory; else a copy held in `storage`. The
// returned view has stride 1 and stays valid while `storage` and v's memory live.
VectorView<double> contiguous_view(VectorView<double> v, std::vector<double>& storage);

// X itself when its rows are already one run each, one after the other; else a
// row-major copy held in `storage`. The returned view has row_stride == cols and
// col_stride == 1 and stays valid while `storage` and X's memory live.
MatrixView<double> row_major_view(MatrixView<double> X, std::vector<double>& storage);

// The bytes of the copy row_major_view makes of X: 0 when it reads X in place.
std::size_t row_major_copy_bytes(MatrixView<double> X);

}  // namespace velmoran
