// A row-major matrix of doubles whose elements start undefined, for a result
// that a kernel writes in full: no pass clears it before the kernel runs, and a
// large one lies on huge pages (see scratch_array.hpp), so first touching it
// costs a fault per 2 MiB rather than per 4 KiB. Never for a buffer that a
// kernel adds into.
#pragma once

#include "core/base/matrix_buffer.hpp"

namespace velmoran {

struct UnfilledMatrix : MatrixBuffer {
    UnfilledMatrix(std::size_t rows, std::size_t cols) : MatrixBuffer(rows, cols, Start::unfilled) {}
};

}  // namespace velmoran
