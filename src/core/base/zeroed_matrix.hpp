// A row-major matrix of doubles on memory that the operating system zeroes when
// a page is first touched: a mostly-zero result costs only the pages it writes
// instead of a pass that clears the whole buffer first.
#pragma once

#include "core/base/matrix_buffer.hpp"

namespace velmoran {

struct ZeroedMatrix : MatrixBuffer {
    ZeroedMatrix(std::size_t rows, std::size_t cols) : MatrixBuffer(rows, cols, Start::zeroed) {}
};

}  // namespace velmoran
