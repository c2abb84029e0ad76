// A row-major matrix of doubles whose elements start undefined, for a result
// that a kernel writes in full: no pass clears it before the kernel runs, and a
// large one lies on huge pages (see scratch_array.hpp), so first touching it
// costs a fault per 2 MiB rather than per 4 KiB. Never for a buffer that a
// kernel adds into.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>

#include "core/base/scratch_array.hpp"

namespace velmoran {

struct UnfilledMatrix {
    struct Free {
        void operator()(double* p) const noexcept { detail::free_scratch(p); }
    };

    std::array<std::size_t, 2> shape{};
    std::unique_ptr<double[], Free> data;  // null when the matrix has no element

    // A size no buffer can hold throws std::bad_alloc.
    UnfilledMatrix(std::size_t rows, std::size_t cols) : shape{rows, cols} {
        std::size_t bytes = 0;
        if (__builtin_mul_overflow(rows, cols, &bytes) || __builtin_mul_overflow(bytes, sizeof(double), &bytes))
            throw std::bad_alloc();
        if (bytes > 0) data.reset(static_cast<double*>(detail::allocate_scratch(bytes)));
    }
    double* row(std::size_t r) { return data.get() + r * shape[1]; }
};

}  // namespace velmoran
