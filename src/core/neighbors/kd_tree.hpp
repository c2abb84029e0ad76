// KD-tree: the exact k-nearest index of the k-nearest estimators. Each node
// splits on coordinate depth mod d at the median row of its slice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/array.hpp"
#include "core/neighbors/neighbor_list.hpp"

namespace velmoran {

// The candidate heap of one query: a binary max-heap of (distance, row) entries
// ordered by the distance's total-order key, then the row. Its push and pop fix
// the array order, and through it the order of equal distances in a result.
class CandidateHeap {
public:
    std::size_t size() const { return entries_.size(); }
    const Neighbor& greatest() const { return entries_.front(); }
    void push(Neighbor entry);
    void pop_greatest();
    // The entries sorted stably by distance; equal distances keep their array order.
    NeighborList into_sorted() &&;

private:
    std::vector<Neighbor> entries_;
};

class KDTree {
public:
    // Builds over a copy of the rows of `data` (row-major, n rows of d values).
    static KDTree build(const Array2<double>& data);

    // The min(k, n) rows nearest to `query` (d contiguous values), nearest first;
    // empty for k = 0.
    NeighborList k_nearest(const double* query, std::size_t k) const;
    // Appends to `out` every row whose squared distance to `query` is at most r2,
    // in the tree's order; each distance is the one squared_distance gives.
    void within(const double* query, double r2, NeighborList& out) const;

    std::size_t rows() const { return index_.size(); }
    std::size_t cols() const { return d_; }

private:
    static constexpr std::uint32_t none = UINT32_MAX;

    std::uint32_t build_recursive(std::vector<std::size_t>& order, std::size_t lo, std::size_t hi, std::size_t depth,
                                  const Array2<double>& data);
    struct Search;
    void k_nearest_recursive(std::uint32_t node, Search& search) const;
    struct Range;
    void within_recursive(std::uint32_t node, Range& range) const;
    void within_subtree(std::uint32_t node, Range& range) const;

    // Nodes in build order, the root first. Each node's row is copied into
    // `points` at the node's position so that a descent reads nearby memory.
    std::size_t d_ = 0;
    std::vector<double> points_;
    std::vector<std::size_t> index_;  // training row of each node
    std::vector<std::uint32_t> axis_;
    std::vector<std::uint32_t> left_;  // child nodes, `none` when absent
    std::vector<std::uint32_t> right_;
    std::vector<std::uint32_t> end_;  // a node's subtree is the nodes [node, end)
};

}  // namespace velmoran
