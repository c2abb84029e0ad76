// Routing rows to the leaves of a node vector, and the leaf tables a fitted
// tree keeps beside its nodes so that a prediction starts routing at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/tree/node.hpp"
#include "core/tree/routing_step.hpp"

namespace velmoran {

// Routes rows to leaves over a compact copy of the routing fields (RoutingStep),
// made from the nodes and never stored with them. A node laid out
// otherwise (only a decoded record can be) takes a checked step, in which a
// child index that is not after its node or lies outside the vector raises an
// internal fault, so no walk can loop. The router holds no reference to the
// nodes, so it can be copied and kept with them; the walks take the nodes it
// was made from.
class TreeRouter {
public:
    TreeRouter() = default;
    explicit TreeRouter(std::span<const TreeNode> nodes);

    std::size_t size() const { return steps_.size(); }
    // The largest column an internal node tests (a decoded record may name any
    // index, so no "one more" that could wrap); none for a single leaf.
    std::optional<std::uint64_t> largest_feature() const { return largest_feature_; }
    // The leaf of every row of X, walking a few rows side by side so that their
    // memory accesses overlap; out has X.rows entries. X must have a column
    // beyond largest_feature().
    void leaf_indices(std::span<const TreeNode> nodes, MatrixView<double> X, std::span<std::size_t> out) const;

private:
    using Step = RoutingStep;
    // The index of the leaf that a row of X reaches.
    std::size_t leaf_index(std::span<const TreeNode> nodes, MatrixView<double> X, std::size_t row) const;
    // One step from internal node i of a row of X.
    std::size_t next(std::span<const TreeNode> nodes, std::size_t i, MatrixView<double> X, std::size_t row) const;
    // A numeric step of the row whose columns start at `row`, `col_stride` apart;
    // a leaf's step leads back to itself.
    std::size_t numeric_next(std::size_t i, const double* row, std::ptrdiff_t col_stride) const;
    // The leaves of the whole groups of kLanes rows from row r on, in lockstep
    // (every internal node numeric); returns the row after the last one done.
    template <bool unit_columns>
    std::size_t numeric_lanes(MatrixView<double> X, std::size_t r, std::span<std::size_t> out) const;

    static constexpr std::size_t kLanes = 16;  // rows walked side by side
    static constexpr std::uint32_t kStepsPerCheck = 4;

    std::vector<Step> steps_;
    std::optional<std::uint64_t> largest_feature_;
    // No row of a lockstep walk takes more steps than this to reach its leaf.
    std::uint32_t max_steps_ = 0;
    // Every internal node is a numeric pre-order step: rows can move in lockstep.
    bool numeric_only_ = true;
};

// A regressor's router and the value of each of its leaves, by node. A leaf
// whose record holds no value (only a decoded one can lack it) is marked, and
// faults only when a row reaches it.
struct RegressorLeaves {
    TreeRouter router;
    std::vector<double> value;
    std::vector<std::uint8_t> readable;

    RegressorLeaves() = default;
    explicit RegressorLeaves(std::span<const TreeNode> nodes);

    double value_of(std::span<const TreeNode> nodes, std::size_t leaf) const {
        if (!readable[leaf]) [[unlikely]]
            unreadable(nodes, leaf);
        return value[leaf];
    }
    // sums[r] = sums[r] + value_of(reached[r]) * scale for every row r, the
    // product first.
    void add_scaled(std::span<const TreeNode> nodes, std::span<const std::size_t> reached, double scale,
                    std::span<double> sums) const;

private:
    bool every_leaf_readable_ = true;
    [[noreturn]] static void unreadable(std::span<const TreeNode> nodes, std::size_t leaf);
};

// A classifier's router and the position, in its classes, of the class each of
// its leaves predicts, by node. A leaf whose class lies beyond the classes (only
// a decoded record can name one) is marked, and faults only when a row reaches it.
struct ClassifierLeaves {
    TreeRouter router;
    std::vector<std::uint32_t> position;

    ClassifierLeaves() = default;
    ClassifierLeaves(std::span<const TreeNode> nodes, std::size_t n_classes);

    std::size_t position_of(std::span<const TreeNode> nodes, std::size_t leaf) const {
        if (position[leaf] == kUnreadable) [[unlikely]]
            unreadable(nodes, leaf);
        return position[leaf];
    }

private:
    static constexpr std::uint32_t kUnreadable = UINT32_MAX;
    std::size_t n_classes_ = 0;
    [[noreturn]] void unreadable(std::span<const TreeNode> nodes, std::size_t leaf) const;
};

}  // namespace velmoran
