/*
 * Makes row-major copies or views of strided matrices and vectors. row_major_view and
 * contiguous_view hand back the input itself when its layout already fits, and otherwise fill the
 * caller's storage through row_major_copy or contiguous_copy. row_major_copy_bytes applies the
 * same test as row_major_view, so it reports the size of the copy that view would make.
 * row_major_copy splits the rows into ranges, and copy_rows_into copies each range.
 */
#include "core/base/row_major.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"

namespace velmoran {
namespace {

// Copies with fewer elements than this (65536) run on the calling thread.
constexpr std::size_t kSerialElements = 1 << 16;

}  // namespace

void copy_rows_into(MatrixView<double> X, std::size_t lo, std::size_t hi, double* out, std::size_t out_stride) {
    if (lo >= hi) return;
    // A smaller row stride than column stride means walking down a column follows memory order, so
    // that column is read in one pass.
    if (std::abs(X.row_stride) < std::abs(X.col_stride) && X.cols > 1) {
        // Eight columns at a time, so each row of `out` gets a cache line's run at once.
        constexpr std::size_t group = 8;
        std::size_t j = 0;
        for (; j + group <= X.cols; j += group) {
            const double* src[group];
            for (std::size_t c = 0; c < group; ++c) src[c] = &X(lo, j + c);
            for (std::size_t i = 0; i < hi - lo; ++i) {
                const std::ptrdiff_t at = std::ptrdiff_t(i) * X.row_stride;
                // src[c][at] is element (lo + i, j + c).
                for (std::size_t c = 0; c < group; ++c) out[i * out_stride + j + c] = src[c][at];
            }
        }
        for (; j < X.cols; ++j) {
            const double* src = &X(lo, j);
            for (std::size_t i = 0; i < hi - lo; ++i) out[i * out_stride + j] = src[std::ptrdiff_t(i) * X.row_stride];
        }
        return;
    }
    for (std::size_t i = lo; i < hi; ++i) {
        const VectorView<double> row = X.row(i);
        double* dst = out + (i - lo) * out_stride;
        if (row.stride == 1) {
            std::copy_n(row.data, X.cols, dst);
        } else {
            for (std::size_t j = 0; j < X.cols; ++j) dst[j] = row[j];
        }
    }
}

std::vector<double> row_major_copy(MatrixView<double> X) {
    std::size_t count = 0;
    // Catches rows × cols wrapping past the size_t range before any allocation is made.
    if (__builtin_mul_overflow(X.rows, X.cols, &count) || count > std::vector<double>().max_size())
        throw std::bad_alloc();
    std::vector<double> out(count);
    if (count == 0) return out;
    if (count < kSerialElements) {
        copy_rows_into(X, 0, X.rows, out.data(), X.cols);
    } else {
        parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
            // Each range writes from row lo onward, so the ranges never overlap in out.
            copy_rows_into(X, lo, hi, out.data() + lo * X.cols, X.cols);
        });
    }
    return out;
}

std::vector<double> contiguous_copy(VectorView<double> v) {
    std::vector<double> out(v.size);
    for (std::size_t i = 0; i < v.size; ++i) out[i] = v[i];
    return out;
}

VectorView<double> contiguous_view(VectorView<double> v, std::vector<double>& storage) {
    if (v.contiguous()) return {v.data, v.size, 1};
    storage = contiguous_copy(v);
    return {storage.data(), storage.size(), 1};
}

MatrixView<double> row_major_view(MatrixView<double> X, std::vector<double>& storage) {
    if (X.c_contiguous() && X.cols > 0) return {X.data, X.rows, X.cols, std::ptrdiff_t(X.cols), 1};
    storage = row_major_copy(X);
    return {storage.data(), X.rows, X.cols, std::ptrdiff_t(X.cols), 1};
}

std::size_t row_major_copy_bytes(MatrixView<double> X) {
    // Uses the same condition as row_major_view, so 0 here means no copy is made.
    if (X.c_contiguous() && X.cols > 0) return 0;
    return bytes_for<double>(X.rows, X.cols);
}

}  // namespace velmoran
