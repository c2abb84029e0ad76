// Eigen views of the core's row-major arrays, and the dense products the
// decomposition family shares. Products whose rows are split over the worker
// pool use blocks of a fixed size, so every element comes from the same
// computation whatever the pool's size.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>

#include "core/base/array.hpp"
#include "core/base/parallel.hpp"

namespace velmoran::dense {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix>;
using RowMap = Eigen::Map<RowMatrix>;

// `a` must be in row-major order.
inline ConstRowMap map(const Array2<double>& a) {
    return ConstRowMap(a.data.data(), Eigen::Index(a.shape[0]), Eigen::Index(a.shape[1]));
}
inline RowMap map(Array2<double>& a) {
    return RowMap(a.data.data(), Eigen::Index(a.shape[0]), Eigen::Index(a.shape[1]));
}
// `v` must have row_stride == cols and col_stride == 1 (see row_major_view).
inline ConstRowMap map(MatrixView<double> v) { return ConstRowMap(v.data, Eigen::Index(v.rows), Eigen::Index(v.cols)); }

constexpr std::size_t kRowBlock = 256;

// Calls f(first, count) on the pool for consecutive blocks of at most kRowBlock
// of the rows [0, n).
template <class F>
void for_row_blocks(std::size_t n, F&& f) {
    constexpr std::size_t block = kRowBlock;
    parallel_for_each(0, (n + block - 1) / block, [&](std::size_t b) {
        const std::size_t first = b * block;
        f(Eigen::Index(first), Eigen::Index(std::min(block, n - first)));
    });
}

// Where a helper runs: on the calling thread alone, or on the worker pool
// (with the same result).
enum class Threads { calling, pool };

}  // namespace velmoran::dense

namespace velmoran {

// Column means of X, each column summed in row order; on the pool by columns.
Array1<double> compute_mean(MatrixView<double> X, dense::Threads threads = dense::Threads::pool);

// X with `mean` subtracted from every row, row-major; on the pool by rows.
Array2<double> center(MatrixView<double> X, const Array1<double>& mean, dense::Threads threads = dense::Threads::pool);

// (X - mean)ᵀ (X - mean), p x p, without a centred copy of X where p is small:
// blocks of rows chosen by the shape alone (one block on the calling thread),
// each block's product formed apart and the blocks added in order.
Array2<double> centred_gram(MatrixView<double> X, const Array1<double>& mean,
                            dense::Threads threads = dense::Threads::pool);

}  // namespace velmoran
