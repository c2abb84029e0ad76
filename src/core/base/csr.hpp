// Compressed-sparse-row float64 matrices, read row by row: views of the caller's
// three arrays, checked once for one call, during which nothing may change them.
// A matrix that exists satisfies every invariant, so readers index its arrays
// and a weight vector of length `cols` without further checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/result.hpp"

namespace velmoran {

struct CsrMatrix {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::span<const std::uint64_t> indptr;   // rows + 1 non-decreasing offsets, counted from indptr[0]
    std::span<const std::uint64_t> indices;  // strictly increasing within a row, each below cols
    std::span<const double> data;

    // The stored entries of one row, in increasing column order.
    struct Row {
        std::span<const std::uint64_t> indices;
        std::span<const double> values;
        std::size_t size() const { return indices.size(); }
    };

    Row row(std::size_t i) const {
        const std::size_t begin = indptr[i] - indptr[0];
        const std::size_t count = indptr[i + 1] - indptr[i];
        return {{indices.data() + begin, count}, {data.data() + begin, count}};
    }
    std::size_t entries() const { return data.size(); }
};

// Views the three arrays, refusing, in this order: an indptr of another
// length than rows + 1, a decreasing indptr, data and indices of different
// lengths, indptr[rows] - indptr[0] other than that length, a last offset above
// 2^63 - 1, and a row whose column indices do not strictly increase or reach cols.
Result<CsrMatrix> build_csr(std::span<const double> data, std::span<const std::uint64_t> indices,
                            std::span<const std::uint64_t> indptr, std::uint64_t rows, std::uint64_t cols);

// out[j] = start + the sum of value * w[column] over the stored entries of row
// first + j, added in the row's entry order. Rows are summed four at a time,
// each in its own chain, so no row waits on another's additions.
void row_dots(const CsrMatrix& X, std::size_t first, std::span<const double> w, double start, std::span<double> out);

}  // namespace velmoran
