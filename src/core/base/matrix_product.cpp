/*
 * Computes AᵀB and Gram matrices of rows by splitting the rows into blocks, which reduce_blocks
 * processes and sums; each block walks its rows in tiles. A strided view is handed to Eigen as a
 * map when its layout allows and is otherwise copied row by row into a buffer, and each result is
 * copied out into an Array2.
 */
#include "core/base/matrix_product.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/block_reduce.hpp"
#include "core/base/row_major.hpp"

namespace velmoran {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
using RowMap = Eigen::Map<const RowMatrix, Eigen::Unaligned, Eigen::OuterStride<>>;
using ColMap = Eigen::Map<const ColMatrix, Eigen::Unaligned, Eigen::OuterStride<>>;

// Rows per tile: a tile of a few dozen columns stays in the core's own cache.
constexpr std::size_t kTileRows = 256;

MatrixView<double> rows_of(MatrixView<double> X, std::size_t lo, std::size_t hi) {
    // The view of rows lo to hi-1 keeps both strides, so the slice shares X's memory.
    return {X.data + static_cast<std::ptrdiff_t>(lo) * X.row_stride, hi - lo, X.cols, X.row_stride, X.col_stride};
}

bool row_major_mappable(MatrixView<double> X) {
    // A row-major map needs a unit column stride (which does not matter with one column) and rows
    // that do not overlap; for example, a 3x4 view with row_stride 4 and col_stride 1 qualifies.
    return (X.col_stride == 1 || X.cols <= 1) && X.row_stride >= std::ptrdiff_t(X.cols);
}

bool col_major_mappable(MatrixView<double> X) {
    return (X.row_stride == 1 || X.rows <= 1) && X.col_stride >= std::ptrdiff_t(X.rows);
}

bool mappable(MatrixView<double> X) { return row_major_mappable(X) || col_major_mappable(X); }

// Calls use(map) with an Eigen map of X: X itself when Eigen can map it, else a
// row-major copy in `buffer`.
template <class Use>
void with_map(MatrixView<double> X, std::vector<double>& buffer, Use&& use) {
    const auto rows = Eigen::Index(X.rows), cols = Eigen::Index(X.cols);
    if (row_major_mappable(X)) {
        // The outer stride is held at 1 or more, because row_stride can be 0 here only when cols
        // is 0.
        use(RowMap(X.data, rows, cols, Eigen::OuterStride<>(std::max<std::ptrdiff_t>(X.row_stride, 1))));
    } else if (col_major_mappable(X)) {
        use(ColMap(X.data, rows, cols, Eigen::OuterStride<>(std::max<std::ptrdiff_t>(X.col_stride, 1))));
    } else {
        // The fallback copy goes into a vector the caller owns, so successive tiles reuse one
        // allocation.
        buffer.resize(X.rows * X.cols);
        copy_rows_into(X, 0, X.rows, buffer.data(), X.cols);
        use(RowMap(buffer.data(), rows, cols, Eigen::OuterStride<>(std::max<Eigen::Index>(cols, 1))));
    }
}

Array2<double> to_array(const RowMatrix& m) {
    Array2<double> out({std::size_t(m.rows()), std::size_t(m.cols())});
    if (m.size() > 0) std::memcpy(out.data.data(), m.data(), sizeof(double) * std::size_t(m.size()));
    return out;
}

void add_into(RowMatrix& total, const RowMatrix& partial) { total += partial; }

}  // namespace

Array2<double> at_b(MatrixView<double> A, MatrixView<double> B, std::size_t block_rows) {
    check(A.rows == B.rows, "at_b needs two matrices with the same row count");
    const auto p = Eigen::Index(A.cols), q = Eigen::Index(B.cols);
    // Views Eigen maps are multiplied a whole block at a time; others a tile at a time.
    const std::size_t step = mappable(A) && mappable(B) ? block_rows : kTileRows;
    auto block_product = [&](std::size_t lo, std::size_t hi) {
        RowMatrix sum = RowMatrix::Zero(p, q);
        std::vector<double> a_buffer, b_buffer;
        // The last tile is cut to the rows that are left: with lo=0, hi=600 and a step of 256, the
        // tiles are 0-256, 256-512 and 512-600.
        for (std::size_t at = lo; at < hi; at += std::min(step, hi - at)) {
            std::size_t end = at + std::min(step, hi - at);
            with_map(rows_of(A, at, end), a_buffer, [&](const auto& a) {
                with_map(rows_of(B, at, end), b_buffer, [&](const auto& b) { sum.noalias() += a.transpose() * b; });
            });
        }
        return sum;
    };
    return to_array(reduce_blocks(A.rows, block_rows, RowMatrix(RowMatrix::Zero(p, q)), block_product, add_into));
}

Array2<double> gram_of_rows(std::size_t rows, std::size_t width, std::size_t block_rows, RowWriter write_rows) {
    const auto w = Eigen::Index(width);
    auto block_gram = [&](std::size_t lo, std::size_t hi) {
        RowMatrix sum = RowMatrix::Zero(w, w);
        // The tile is sized for the block's first tile, which is the largest, and later tiles
        // reuse it.
        std::vector<double> tile(std::min(kTileRows, hi - lo) * width);
        for (std::size_t at = lo; at < hi; at += std::min(kTileRows, hi - at)) {
            std::size_t end = at + std::min(kTileRows, hi - at);
            write_rows(at, end, tile.data());
            RowMap z(tile.data(), Eigen::Index(end - at), w, Eigen::OuterStride<>(std::max<Eigen::Index>(w, 1)));
            // rankUpdate adds zᵀz into the lower triangle only; the upper triangle is filled in
            // after the reduction.
            sum.selfadjointView<Eigen::Lower>().rankUpdate(z.transpose());
        }
        return sum;
    };
    RowMatrix gram = reduce_blocks(rows, block_rows, RowMatrix(RowMatrix::Zero(w, w)), block_gram, add_into);
    // Mirrors the lower triangle into the upper one so that the returned matrix is fully
    // symmetric.
    for (Eigen::Index i = 0; i < w; ++i)
        for (Eigen::Index j = i + 1; j < w; ++j) gram(i, j) = gram(j, i);
    return to_array(gram);
}

}  // namespace velmoran
