// An owned row-major matrix of doubles on memory from the C allocator, released
// with std::free, so that a NumPy array can take the buffer over without a copy.
// zeroed_matrix.hpp and unfilled_matrix.hpp name the two ways to start one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace velmoran {

struct MatrixBuffer {
    struct Free {
        void operator()(double* p) const noexcept { std::free(p); }
    };
    enum class Start { zeroed, unfilled };

    std::array<std::size_t, 2> shape{};
    std::unique_ptr<double[], Free> data;  // null when the matrix has no element

    // A size no buffer can hold throws std::bad_alloc.
    MatrixBuffer(std::size_t rows, std::size_t cols, Start start);
    double* row(std::size_t r) { return data.get() + r * shape[1]; }
};

}  // namespace velmoran
