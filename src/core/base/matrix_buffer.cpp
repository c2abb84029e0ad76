/*
 * Allocates the storage of a MatrixBuffer and refuses any size whose byte count cannot be
 * represented.
 */
#include "core/base/matrix_buffer.hpp"

#include <cstdint>
#include <new>

#include "core/base/scratch_array.hpp"

namespace velmoran {

MatrixBuffer::MatrixBuffer(std::size_t rows, std::size_t cols, Start start) : shape{rows, cols} {
    std::size_t n = 0;
    // The element count must neither overflow nor exceed what a pointer difference over doubles
    // can span.
    if (__builtin_mul_overflow(rows, cols, &n) || n > PTRDIFF_MAX / sizeof(double)) throw std::bad_alloc();
    // Zero elements: data stays null.
    if (n == 0) return;
    // Scratch memory comes from malloc or aligned_alloc, which std::free releases.
    data.reset(static_cast<double*>(start == Start::zeroed ? std::calloc(n, sizeof(double))
                                                           : detail::allocate_scratch(n * sizeof(double))));
    if (!data) throw std::bad_alloc();
}

}  // namespace velmoran
