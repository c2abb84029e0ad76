// A row-major matrix of doubles on memory that the operating system zeroes when
// a page is first touched: a mostly-zero result costs only the pages it writes
// instead of a pass that clears the whole buffer first.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace velmoran {

struct ZeroedMatrix {
    struct Free {
        void operator()(double* p) const noexcept { std::free(p); }
    };

    std::array<std::size_t, 2> shape{};
    std::unique_ptr<double[], Free> data;

    ZeroedMatrix(std::size_t rows, std::size_t cols) : shape{rows, cols} {
        std::size_t n = 0;
        if (__builtin_mul_overflow(rows, cols, &n) || n > PTRDIFF_MAX / sizeof(double)) throw std::bad_alloc();
        if (n == 0) return;
        data.reset(static_cast<double*>(std::calloc(n, sizeof(double))));
        if (!data) throw std::bad_alloc();
    }
    double* row(std::size_t r) { return data.get() + r * shape[1]; }
};

}  // namespace velmoran
