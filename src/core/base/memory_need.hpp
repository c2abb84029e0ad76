// What a call must hold, checked before it reads its input. A strided view can
// claim far more than it stores (a zero row stride makes 2^40 rows of 24 bytes):
// a call that copies it, or keeps a value per row or per pair of rows, fails at
// once with std::bad_alloc instead of scanning the rows for hours first.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>

namespace velmoran {

// Bytes of rows x cols values of T; a product that overflows throws std::bad_alloc.
template <class T>
std::size_t bytes_for(std::size_t rows, std::size_t cols = 1) {
    std::size_t count = 0, bytes = 0;
    if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, sizeof(T), &bytes))
        throw std::bad_alloc();
    return bytes;
}

// Throws std::bad_alloc when buffers of these sizes cannot be held together: their
// sum overflows, passes this machine's memory and swap, or cannot be mapped.
// Nothing is kept: the call allocates its buffers itself afterwards.
void require_memory(std::initializer_list<std::size_t> buffers);

// Throws std::bad_alloc when rows x cols float64 values pass this machine's memory
// and swap: such a matrix can only be a view repeating its rows, which a call that
// streams its input without holding it refuses as a copying one does.
void require_holdable(std::size_t rows, std::size_t cols);

}  // namespace velmoran
