// The compressed-sparse-row sample layout of a k-means run: a row's distance to
// a dense centre in the expanded form (‖x‖² - 2x·c) + ‖c‖², clamped at 0.0.
#pragma once

#include <cstddef>
#include <span>

#include "core/base/csr.hpp"
#include "core/cluster/kmeans_run.hpp"

namespace velmoran::kmeans {

struct SparseSamples {
    using Assigner = FreshAssigner<SparseSamples>;

    const CsrMatrix& X;

    std::size_t rows() const { return static_cast<std::size_t>(X.rows); }
    std::size_t cols() const { return static_cast<std::size_t>(X.cols); }

    void update_nearest(std::span<const double> centre, std::span<double> nearest) const;
    void copy_row(std::size_t i, std::span<double> centre) const;
    void add_row(std::size_t i, std::span<double> sums) const;
    Assignment assign(const Array2<double>& centres) const;
};

}  // namespace velmoran::kmeans
