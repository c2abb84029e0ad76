// The node record of a fitted tree. A grown tree lists its nodes in pre-order:
// a left child is the next node, and every child lies after its parent.
#pragma once

#include <cstdint>
#include <cstring>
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

namespace encoding {

// Most nodes have no category list and at most two values: such a node is read
// in one go. Any other, and any damaged one, goes field by field from its start,
// which finds every fault as before.
template <>
struct Codec<TreeNode> : RecordCodec<TreeNode> {
    using RecordCodec<TreeNode>::read;

    static Status read(ByteSource& source, TreeNode& node) {
        // feature, threshold, categorical flag, category count, left, right, value
        // count, the values, sample count, NaN side.
        constexpr std::size_t fixed = 8 + 8 + 1 + 8 + 8 + 8 + 8 + 8 + 1, value_count_at = 41, values_at = 49;
        if (const std::uint8_t* p = source.peek(fixed)) {
            const std::uint8_t categorical = p[16];
            const std::uint64_t categories = load<std::uint64_t>(p + 17),
                                values = load<std::uint64_t>(p + value_count_at);
            if (categorical <= 1 && categories == 0 && values <= 2) {
                const std::size_t size = fixed + 8 * static_cast<std::size_t>(values);
                const std::uint8_t* q = source.peek(size);
                if (q && q[size - 1] <= 1) {
                    node.feature_idx = load<std::uint64_t>(q);
                    node.threshold = load<double>(q + 8);
                    node.is_categorical = categorical == 1;
                    node.left_categories.clear();
                    node.left = load<std::uint64_t>(q + 25);
                    node.right = load<std::uint64_t>(q + 33);
                    node.value.assign_unread(static_cast<std::size_t>(values));
                    std::memcpy(node.value.data(), q + values_at, 8 * static_cast<std::size_t>(values));
                    node.n_samples = load<std::uint64_t>(q + size - 9);
                    node.nan_go_left = q[size - 1] == 1;
                    source.skip(size);
                    return {};
                }
            }
        }
        return RecordCodec<TreeNode>::read(source, node);
    }

private:
    template <class T>
    static T load(const std::uint8_t* at) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
};

}  // namespace encoding

// The class position a classifier leaf predicts: the first largest of its
// proportions (0 when it has none).
std::size_t leaf_class(std::span<const double> value);

// A child index of node `node` in a vector of `size` nodes: it must lie after its
// node and inside the vector, else an internal fault.
std::size_t checked_child(std::size_t node, std::uint64_t child, std::size_t size);

}  // namespace velmoran
