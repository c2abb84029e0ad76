#include "core/manifold/shortest_paths.hpp"

#include <limits>

namespace velmoran::manifold {

// Moves `node` up from `slot` past every parent whose key is greater.
void ShortestPaths::rise(std::size_t slot, std::uint32_t node, const double* dist) {
    const double key = dist[node];
    while (slot > 0) {
        const std::size_t parent = (slot - 1) / 2;
        const std::uint32_t above = heap_[parent];
        if (dist[above] <= key) break;
        heap_[slot] = above;
        position_[above] = std::uint32_t(slot);
        slot = parent;
    }
    heap_[slot] = node;
    position_[node] = std::uint32_t(slot);
}

// Removes the root: its hole sinks along the lesser children to a leaf, which
// the last sample then fills, rising as far as it must (fewer comparisons than
// sinking the last sample from the top).
void ShortestPaths::pop_root(const double* dist) {
    const std::uint32_t last = heap_.back();
    heap_.pop_back();
    const std::size_t size = heap_.size();
    if (size == 0) return;
    std::size_t slot = 0;
    for (std::size_t child = 1; child < size; child = 2 * slot + 1) {
        if (child + 1 < size && dist[heap_[child + 1]] < dist[heap_[child]]) ++child;
        heap_[slot] = heap_[child];
        position_[heap_[slot]] = std::uint32_t(slot);
        slot = child;
    }
    rise(slot, last, dist);
}

void ShortestPaths::from(const NeighbourGraph& graph, std::size_t source, double* dist) {
    constexpr double unreached = std::numeric_limits<double>::infinity();
    heap_.clear();
    dist[source] = 0.0;
    heap_.push_back(std::uint32_t(source));
    while (!heap_.empty()) {
        const std::uint32_t a = heap_.front();
        const double d = dist[a];
        pop_root(dist);
        for (std::size_t e = graph.start[a]; e < graph.start[a + 1]; ++e) {
            const std::uint32_t b = graph.to[e];
            const double through = d + graph.length[e];
            if (!(through < dist[b])) continue;
            const bool queued = dist[b] != unreached;
            dist[b] = through;
            if (queued) {
                rise(position_[b], b, dist);
            } else {
                heap_.push_back(b);
                rise(heap_.size() - 1, b, dist);
            }
        }
    }
}

}  // namespace velmoran::manifold
