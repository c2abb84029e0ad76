// DBSCAN's clusters from one sweep over every pair of rows that keeps the pairs
// within the radius, 8 bytes each (half of what a list of each row's neighbours
// would take): they give each row's count, then join the core points within the
// radius of one another into sets whose root is their lowest row. That gives the
// labels a growth in row order gives: clusters numbered by their lowest core
// point, and a border row in the cluster of lowest number among those of its core
// neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cluster/pair_distances.hpp"

namespace velmoran {

struct DensityClusters {
    std::vector<std::int64_t> labels;  // -1 for noise
    std::vector<std::uint64_t> core_indices;
};

// W holds row order[i] of X (fewer than 2^32 rows) in place i; r2 may be 0, NaN
// (nothing is within) or +infinity. The filter may leave out tiles that hold no
// pair within r2.
DensityClusters sweep_density_clusters(const RowPanels& W, const std::size_t* order, double r2, std::size_t min_samples,
                                       const TileFilter* filter);

}  // namespace velmoran
