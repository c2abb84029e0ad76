// The node record of a fitted tree. A grown tree lists its nodes in pre-order:
// a left child is the next node, and every child lies after its parent.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/tree/node_values.hpp"

namespace velmoran {

// The child index of a leaf (all bits set).
inline constexpr std::uint64_t kNoChild = UINT64_MAX;

// The two flags come last so that no padding follows the first fields: a tree
// can hold millions of nodes. Their state order is that of `fields`.
struct TreeNode {
    std::uint64_t feature_idx = 0;
    double threshold = 0.0;
    std::uint64_t left = kNoChild;
    std::uint64_t right = kNoChild;
    std::vector<double> left_categories;
    NodeValues value;
    std::uint64_t n_samples = 0;
    bool is_categorical = false;
    bool nan_go_left = false;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.feature_idx, s.threshold, s.is_categorical, s.left_categories, s.left, s.right, s.value, s.n_samples,
          s.nan_go_left);
    }

    bool is_leaf() const { return left == kNoChild; }
};
static_assert(sizeof(TreeNode) <= 96);

// The class position a classifier leaf predicts: the first largest of its
// proportions (0 when it has none).
std::size_t leaf_class(std::span<const double> value);

// A child index of node `node` in a vector of `size` nodes: it must lie after its
// node and inside the vector, else an internal fault.
std::size_t checked_child(std::size_t node, std::uint64_t child, std::size_t size);

}  // namespace velmoran
