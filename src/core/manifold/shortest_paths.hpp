// Shortest path lengths from one sample along a neighbour graph.
#pragma once

#include <cstdint>
#include <vector>

#include "core/manifold/neighbour_graph.hpp"

namespace velmoran::manifold {

// Dijkstra's search over an indexed binary heap, with room for one search kept
// from one source to the next. Every path length is its edges summed from the
// source on; as each sum only grows along a path, the length found for a sample
// is the least over its paths whatever order equal keys leave the heap in.
class ShortestPaths {
public:
    explicit ShortestPaths(std::size_t nodes) : position_(nodes) {}

    // dist[b] = the length of the shortest path from `source` to b; dist must hold
    // +infinity for every sample on entry (an unreached one keeps it).
    void from(const NeighbourGraph& graph, std::size_t source, double* dist);

private:
    void rise(std::size_t slot, std::uint32_t node, const double* dist);
    void pop_root(const double* dist);

    std::vector<std::uint32_t> heap_;      // queued samples, the nearest at the root
    std::vector<std::uint32_t> position_;  // slot in heap_ of each queued sample
};

}  // namespace velmoran::manifold
