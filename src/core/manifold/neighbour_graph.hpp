// The undirected k-neighbour graph of the samples, in compressed rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran::manifold {

// The links of sample a are to[start[a] .. start[a + 1]), in ascending order,
// with their Euclidean distances in `length`. Samples are numbered in 32 bits:
// a caller holds an n x n matrix besides, so n stays far below 2^32.
struct NeighbourGraph {
    std::vector<std::size_t> start;
    std::vector<std::uint32_t> to;
    std::vector<double> length;

    std::size_t nodes() const { return start.size() - 1; }
};

// Each sample links to the first n_neighbors + 1 entries of its neighbour order
// (stable by distance, itself excluded), and every link runs both ways. The
// distances are the values pairwise_distances holds for the pairs.
NeighbourGraph neighbour_graph(MatrixView<double> X, std::size_t n_neighbors);

// The samples reached from sample 0 in breadth-first order: all of them when the
// graph is connected. Samples near in this order are near in the graph.
std::vector<std::uint32_t> breadth_first_order(const NeighbourGraph& graph);

// The number of samples in each connected group of the graph, in the order of
// each group's lowest-numbered sample.
std::vector<std::size_t> group_sizes(const NeighbourGraph& graph);

// The graph with sample order[q] renamed q, for a permutation `order`.
NeighbourGraph renamed(const NeighbourGraph& graph, const std::vector<std::uint32_t>& order);

}  // namespace velmoran::manifold
