// The node vector of a tree while it grows, in a compact form.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "core/base/fault.hpp"
#include "core/tree/split.hpp"
#include "core/tree/tree.hpp"

namespace velmoran::tree_split {

// The nodes of a growing tree, kept without an allocation per node until the
// growth's own arrays are freed; `release` then makes the node records while it
// frees the compact ones block by block, so the two forms never peak together.
class GrownNodes {
public:
    explicit GrownNodes(std::size_t value_size) : value_size_(value_size) {}

    std::size_t size() const { return nodes_.size(); }
    void add_leaf(const std::vector<double>& value, std::size_t n) { add({}, true, value, n); }
    // Its left child is the next node.
    void add_split(const Split& split, const std::vector<double>& value, std::size_t n) { add(split, false, value, n); }
    void set_right(std::size_t index, std::size_t right) { nodes_[index].right = right; }

    std::vector<TreeNode> release() {
        std::vector<TreeNode> out;
        out.reserve(nodes_.size());
        while (!nodes_.empty()) {
            const Node& g = nodes_.front();
            TreeNode& node = out.emplace_back();
            node.feature_idx = g.feature;
            node.threshold = g.threshold;
            node.is_categorical = g.categorical;
            if (g.categories != kNone) node.left_categories = std::move(categories_[g.categories]);
            node.left = g.leaf ? kNoChild : out.size();
            node.right = g.right;
            node.value.assign(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(value_size_));
            node.n_samples = g.n_samples;
            node.nan_go_left = g.nan_go_left;
            values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(value_size_));
            nodes_.pop_front();
        }
        categories_.clear();
        return out;
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Node {
        double threshold;
        std::uint64_t right;
        std::uint32_t feature;
        std::uint32_t n_samples;
        std::uint32_t categories;  // index into categories_, or kNone
        bool categorical, nan_go_left, leaf;
    };

    void add(const Split& split, bool leaf, const std::vector<double>& value, std::size_t n) {
        check(value.size() == value_size_ && split.feature <= UINT32_MAX && n <= UINT32_MAX,
              "a node beyond the compact form");
        std::uint32_t categories = kNone;
        if (!split.left_categories.empty()) {
            categories = static_cast<std::uint32_t>(categories_.size());
            categories_.push_back(split.left_categories);
        }
        nodes_.push_back({split.threshold, kNoChild, static_cast<std::uint32_t>(split.feature),
                          static_cast<std::uint32_t>(n), categories, split.categorical, split.nan_go_left, leaf});
        values_.insert(values_.end(), value.begin(), value.end());
    }

    std::size_t value_size_;
    std::deque<Node> nodes_;
    std::deque<double> values_;  // value_size_ per node
    std::vector<std::vector<double>> categories_;
};

}  // namespace velmoran::tree_split
