// The dense sample layout of a k-means run: rows read as runs of memory, the
// distance of each row to a centre summed directly in column order.
#pragma once

#include <cstddef>
#include <span>

#include "core/base/array.hpp"
#include "core/cluster/bounded_assigner.hpp"
#include "core/cluster/kmeans_run.hpp"

namespace velmoran::kmeans {

struct DenseSamples {
    using Assigner = BoundedAssigner;

    MatrixView<double> X;  // row-major: row_stride == cols, col_stride == 1

    std::size_t rows() const { return X.rows; }
    std::size_t cols() const { return X.cols; }
    const double* row(std::size_t i) const { return X.data + i * X.cols; }

    void update_nearest(std::span<const double> centre, std::span<double> nearest) const;
    void copy_row(std::size_t i, std::span<double> centre) const;
    void add_row(std::size_t i, std::span<double> sums) const {
        const double* x = row(i);
        for (std::size_t j = 0; j < sums.size(); ++j) sums[j] += x[j];
    }
    Assignment assign(const Array2<double>& centres) const;
};

}  // namespace velmoran::kmeans
