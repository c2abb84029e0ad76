#include "core/neighbors/kd_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/fault.hpp"
#include "core/base/float_order.hpp"

namespace velmoran {
namespace {

bool greater(const Neighbor& a, const Neighbor& b) {
    const auto ka = total_order_key(a.distance), kb = total_order_key(b.distance);
    return ka > kb || (ka == kb && a.index > b.index);
}

// The least squared distance the search can compute from the query to a row of a
// cell, given per column the distance from the query to the cell (0 where the
// path has not split on the column). Every row of the cell is at least gaps[c]
// from the query in column c, and rounding keeps that order term by term and
// through the column-order sum, so no row of the cell has a computed distance
// below this one.
double nearest_in_cell(const std::vector<double>& gaps) {
    double nearest = 0.0;
    for (double gap : gaps) nearest += gap * gap;
    return nearest;
}

}  // namespace

void CandidateHeap::push(Neighbor entry) {
    std::size_t pos = entries_.size();
    entries_.push_back(entry);
    while (pos > 0 && greater(entries_[pos], entries_[(pos - 1) / 2])) {
        std::swap(entries_[pos], entries_[(pos - 1) / 2]);
        pos = (pos - 1) / 2;
    }
}

void CandidateHeap::pop_greatest() {
    const Neighbor last = entries_.back();
    entries_.pop_back();
    const std::size_t end = entries_.size();
    if (end == 0) return;
    // Down to the bottom along the greater children (the right one unless the
    // left is greater), then up again while greater than the parent.
    std::size_t hole = 0;
    std::size_t child = 1;
    while (child + 1 < end) {
        if (!greater(entries_[child], entries_[child + 1])) ++child;
        entries_[hole] = entries_[child];
        hole = child;
        child = 2 * hole + 1;
    }
    if (child + 1 == end) {
        entries_[hole] = entries_[child];
        hole = child;
    }
    while (hole > 0 && greater(last, entries_[(hole - 1) / 2])) {
        entries_[hole] = entries_[(hole - 1) / 2];
        hole = (hole - 1) / 2;
    }
    entries_[hole] = last;
}

NeighborList CandidateHeap::into_sorted() && {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Neighbor& a, const Neighbor& b) { return a.distance < b.distance; });
    return std::move(entries_);
}

KDTree KDTree::build(const Array2<double>& data) {
    KDTree tree;
    const std::size_t n = data.shape[0];
    tree.d_ = data.shape[1];
    check(n < none, "too many rows for a KD-tree");
    check(n == 0 || tree.d_ > 0, "a KD-tree needs at least one column");
    tree.points_.reserve(data.data.size());
    tree.index_.reserve(n);
    tree.axis_.reserve(n);
    tree.left_.reserve(n);
    tree.right_.reserve(n);
    tree.end_.reserve(n);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    tree.build_recursive(order, 0, n, 0, data);
    return tree;
}

std::uint32_t KDTree::build_recursive(std::vector<std::size_t>& order, std::size_t lo, std::size_t hi,
                                      std::size_t depth, const Array2<double>& data) {
    if (lo == hi) return none;
    const std::size_t axis = depth % d_;
    const std::size_t mid = lo + (hi - lo) / 2;  // the upper middle of an even slice
    // Only the median's place matters: rows before it are no greater on the axis,
    // rows after it no smaller.
    auto first = order.begin();
    std::nth_element(first + std::ptrdiff_t(lo), first + std::ptrdiff_t(mid), first + std::ptrdiff_t(hi),
                     [&](std::size_t a, std::size_t b) { return data.data[a * d_ + axis] < data.data[b * d_ + axis]; });
    const auto node = static_cast<std::uint32_t>(index_.size());
    const std::size_t row = order[mid];
    index_.push_back(row);
    axis_.push_back(static_cast<std::uint32_t>(axis));
    left_.push_back(none);
    right_.push_back(none);
    end_.push_back(static_cast<std::uint32_t>(node + (hi - lo)));
    points_.insert(points_.end(), data.data.begin() + std::ptrdiff_t(row * d_),
                   data.data.begin() + std::ptrdiff_t((row + 1) * d_));
    const std::uint32_t left = build_recursive(order, lo, mid, depth + 1, data);
    const std::uint32_t right = build_recursive(order, mid + 1, hi, depth + 1, data);
    left_[node] = left;
    right_[node] = right;
    return node;
}

// One query: its heap, and per column the distance from the query to the cell
// being visited (0 where the path has not yet split on the column).
struct KDTree::Search {
    const double* query;
    std::size_t k;
    CandidateHeap heap;
    std::vector<double> gaps;

    // Whether a row of the cell could still enter the heap. Admission is strict:
    // a full heap whose greatest distance is not above the cell's nearest admits
    // none of its rows, and skipping the cell changes neither the result nor its order.
    bool cell_can_admit() const { return heap.size() < k || nearest_in_cell(gaps) < heap.greatest().distance; }
};

NeighborList KDTree::k_nearest(const double* query, std::size_t k) const {
    if (index_.empty() || k == 0) return {};
    Search search{query, k, {}, std::vector<double>(d_, 0.0)};
    k_nearest_recursive(0, search);
    return std::move(search.heap).into_sorted();
}

void KDTree::k_nearest_recursive(std::uint32_t node, Search& search) const {
    const double* point = &points_[std::size_t(node) * d_];
    const double dist = squared_distance(search.query, point, d_);
    CandidateHeap& heap = search.heap;
    const std::size_t k = search.k;
    if (heap.size() < k) {
        heap.push({dist, index_[node]});
    } else if (dist < heap.greatest().distance) {
        heap.pop_greatest();
        heap.push({dist, index_[node]});
    }
    // Taken once, before the near side can tighten it.
    const double bound = heap.size() < k ? std::numeric_limits<double>::infinity() : heap.greatest().distance;
    const std::size_t axis = axis_[node];
    const double diff = search.query[axis] - point[axis];
    const std::uint32_t near = diff <= 0 ? left_[node] : right_[node];
    const std::uint32_t far = diff <= 0 ? right_[node] : left_[node];
    if (near != none) k_nearest_recursive(near, search);
    if (far == none || !(bound > diff * diff)) return;
    // The far cell lies beyond the plane: at least |diff| away in this column.
    const double outer_gap = search.gaps[axis];
    search.gaps[axis] = std::max(outer_gap, std::abs(diff));
    if (search.cell_can_admit()) k_nearest_recursive(far, search);
    search.gaps[axis] = outer_gap;
}

// Subtrees of at most this many nodes are measured whole, without pruning.
constexpr std::uint32_t subtree_scan_rows = 32;

// One radius query: the rows found so far and the gaps of the cell being visited,
// as for Search.
struct KDTree::Range {
    const double* query;
    double r2;
    NeighborList& out;
    std::vector<double> gaps;
};

void KDTree::within(const double* query, double r2, NeighborList& out) const {
    if (index_.empty()) return;
    Range range{query, r2, out, std::vector<double>(d_, 0.0)};
    within_recursive(0, range);
}

void KDTree::within_recursive(std::uint32_t node, Range& range) const {
    if (end_[node] - node <= subtree_scan_rows) return within_subtree(node, range);
    const double* point = &points_[std::size_t(node) * d_];
    const double dist = squared_distance(range.query, point, d_);
    if (dist <= range.r2) range.out.push_back({dist, index_[node]});
    const std::size_t axis = axis_[node];
    const double diff = range.query[axis] - point[axis];
    const std::uint32_t near = diff <= 0 ? left_[node] : right_[node];
    const std::uint32_t far = diff <= 0 ? right_[node] : left_[node];
    if (near != none) within_recursive(near, range);
    if (far == none) return;
    // A row of the far cell is kept only if the cell's nearest distance is within
    // the radius; that distance is at least diff squared, the first test.
    const double outer_gap = range.gaps[axis];
    const double gap = std::abs(diff);
    if (gap <= outer_gap) return within_recursive(far, range);  // the cell's bound is this node's
    if (!(gap * gap <= range.r2)) return;
    range.gaps[axis] = gap;
    if (nearest_in_cell(range.gaps) <= range.r2) within_recursive(far, range);
    range.gaps[axis] = outer_gap;
}

// The nodes of a small subtree, stored one after the other, are all measured,
// `group` rows side by side, each summed in column order as squared_distance sums it.
void KDTree::within_subtree(std::uint32_t node, Range& range) const {
    constexpr std::size_t group = 8;
    const double* query = range.query;
    std::size_t i = node;
    const std::size_t end = end_[node];
    for (; i + group <= end; i += group) {
        const double* p = &points_[i * d_];
        double sums[group] = {};
        for (std::size_t c = 0; c < d_; ++c)
            for (std::size_t g = 0; g < group; ++g) {
                const double diff = query[c] - p[g * d_ + c];
                sums[g] += diff * diff;
            }
        for (std::size_t g = 0; g < group; ++g)
            if (sums[g] <= range.r2) range.out.push_back({sums[g], index_[i + g]});
    }
    for (; i < end; ++i) {
        const double dist = squared_distance(query, &points_[i * d_], d_);
        if (dist <= range.r2) range.out.push_back({dist, index_[i]});
    }
}

}  // namespace velmoran
