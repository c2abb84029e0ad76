// Dense arrays of the core: borrowed strided views for inputs, owned n-dimensional
// arrays for fitted state and results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <numeric>
#include <vector>

namespace velmoran {

// A read-only 1-D view; the stride counts elements and may be negative or zero.
template <class T>
struct VectorView {
    const T* data = nullptr;
    std::size_t size = 0;
    std::ptrdiff_t stride = 1;

    const T& operator[](std::size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * stride]; }
    bool contiguous() const { return stride == 1 || size <= 1; }
};

// A read-only 2-D view; strides count elements.
template <class T>
struct MatrixView {
    const T* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 1;

    const T& operator()(std::size_t i, std::size_t j) const {
        return data[static_cast<std::ptrdiff_t>(i) * row_stride + static_cast<std::ptrdiff_t>(j) * col_stride];
    }
    std::size_t size() const { return rows * cols; }
    VectorView<T> row(std::size_t i) const {
        return {data + static_cast<std::ptrdiff_t>(i) * row_stride, cols, col_stride};
    }
    VectorView<T> column(std::size_t j) const {
        return {data + static_cast<std::ptrdiff_t>(j) * col_stride, rows, row_stride};
    }
    // Rows are each one run of memory, one after the other (C order).
    bool c_contiguous() const {
        return (col_stride == 1 || cols <= 1) && (row_stride == std::ptrdiff_t(cols) || rows <= 1);
    }
    // Columns are each one run of memory, one after the other (Fortran order).
    bool f_contiguous() const {
        return (row_stride == 1 || rows <= 1) && (col_stride == std::ptrdiff_t(rows) || cols <= 1);
    }
};

enum class MemoryOrder : std::uint8_t { c, fortran };

// An owned n-dimensional array. `data` holds the elements in `order`
// (row-major unless a result says otherwise); the state encoding always
// writes them in row-major logical order.
template <class T, std::size_t N>
struct NdArray {
    std::array<std::size_t, N> shape{};
    std::vector<T> data;
    MemoryOrder order = MemoryOrder::c;

    NdArray() = default;
    NdArray(std::array<std::size_t, N> shape_, std::vector<T> data_, MemoryOrder order_ = MemoryOrder::c)
        : shape(shape_), data(std::move(data_)), order(order_) {}
    explicit NdArray(std::array<std::size_t, N> shape_, T fill = T{})
        : shape(shape_), data(allocatable_count(shape_), fill) {}

    static std::size_t element_count(const std::array<std::size_t, N>& s) {
        return std::accumulate(s.begin(), s.end(), std::size_t{1}, std::multiplies<>());
    }
    // The element count of a buffer for the shape; a shape no buffer could hold
    // (its count overflows or passes the vector's limit) fails like an allocation.
    static std::size_t allocatable_count(const std::array<std::size_t, N>& s) {
        for (std::size_t d : s)
            if (d == 0) return 0;
        std::size_t n = 1;
        for (std::size_t d : s)
            if (__builtin_mul_overflow(n, d, &n)) throw std::bad_alloc();
        if (n > std::vector<T>().max_size()) throw std::bad_alloc();
        return n;
    }
    std::size_t size() const { return data.size(); }
    bool operator==(const NdArray&) const = default;
};

template <class T>
using Array1 = NdArray<T, 1>;
template <class T>
using Array2 = NdArray<T, 2>;

inline Array1<double> make_vector(std::vector<double> values) {
    std::size_t n = values.size();
    return Array1<double>({n}, std::move(values));
}

template <class T>
VectorView<T> view_of(const Array1<T>& a) {
    return {a.data.data(), a.shape[0], 1};
}

template <class T>
MatrixView<T> view_of(const Array2<T>& a) {
    if (a.order == MemoryOrder::c) return {a.data.data(), a.shape[0], a.shape[1], std::ptrdiff_t(a.shape[1]), 1};
    return {a.data.data(), a.shape[0], a.shape[1], 1, std::ptrdiff_t(a.shape[0])};
}

}  // namespace velmoran
