// Routing rows to leaves, and the leaf tables kept with a fitted tree. Every walk
// moves strictly forward through the node vector, so a damaged record (from a
// state that was decoded, not grown) faults instead of looping.
#include "core/tree/router.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/tree/gathered_routing.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {
namespace {

bool in_categories(const std::vector<double>& categories, double x) {
    return std::find(categories.begin(), categories.end(), x) != categories.end();
}

// The step of a categorical or irregular node, read from the record itself.
std::size_t record_step(std::span<const TreeNode> nodes, std::size_t i, double x) {
    const TreeNode& node = nodes[i];
    bool left;
    if (std::isnan(x)) left = node.nan_go_left;
    else if (node.is_categorical) left = in_categories(node.left_categories, x);
    else left = x <= node.threshold;
    return checked_child(i, left ? node.left : node.right, nodes.size());
}

}  // namespace

std::size_t checked_child(std::size_t node, std::uint64_t child, std::size_t size) {
    if (child >= size) index_fault(static_cast<std::size_t>(child), size);
    if (child <= node) fault(format("node {} has the child index {}, which is not after it", node, child));
    return static_cast<std::size_t>(child);
}

TreeRouter::TreeRouter(std::span<const TreeNode> nodes) {
    check(nodes.size() < UINT32_MAX, "a tree has fewer than 4294967295 nodes");
    steps_.reserve(nodes.size());
    // Steps from the root to each node, at most: children lie after their node here.
    std::vector<std::uint32_t> steps_to(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        if (node.is_leaf()) {
            // x <= NaN never holds and no missing value goes left: a leaf's step stays put.
            steps_.push_back({std::numeric_limits<double>::quiet_NaN(), static_cast<std::uint32_t>(i), 0});
            max_steps_ = std::max(max_steps_, steps_to[i]);
            continue;
        }
        if (!largest_feature_ || node.feature_idx > *largest_feature_) largest_feature_ = node.feature_idx;
        const bool pre_order =
            node.left == i + 1 && node.right > i && node.right < nodes.size() && node.feature_idx <= Step::kFeatureMask;
        Step::Kind kind = !pre_order ? Step::checked : node.is_categorical ? Step::categorical : Step::numeric;
        numeric_only_ = numeric_only_ && kind == Step::numeric;
        std::uint32_t meta = static_cast<std::uint32_t>(pre_order ? node.feature_idx : 0) |
                             (static_cast<std::uint32_t>(kind) << Step::kFeatureBits) |
                             (node.nan_go_left ? Step::kMissingLeft : 0u);
        steps_.push_back({node.threshold, static_cast<std::uint32_t>(pre_order ? node.right : 0), meta});
        if (pre_order)
            for (std::uint64_t child : {node.left, node.right})
                steps_to[child] = std::max(steps_to[child], steps_to[i] + 1);
    }
}

[[gnu::always_inline]] inline std::size_t TreeRouter::numeric_next(std::size_t i, const double* row,
                                                                   std::ptrdiff_t col_stride) const {
    const Step& s = steps_[i];
    const double x = row[static_cast<std::ptrdiff_t>(s.feature()) * col_stride];
    // NaN compares false, so it goes left only when the node sends missing values left.
    const bool left = (x <= s.threshold) | (std::isnan(x) & ((s.meta & Step::kMissingLeft) != 0));
    // Half the rows go each way, so a branch here mispredicts half the time: select
    // through a mask instead, hidden from the optimiser so it cannot become a branch again.
    std::size_t mask = -static_cast<std::size_t>(left);
    asm("" : "+r"(mask));
    return (mask & (i + 1)) | (~mask & s.right);
}

[[gnu::always_inline]] inline std::size_t TreeRouter::next(std::span<const TreeNode> nodes, std::size_t i,
                                                           MatrixView<double> X, std::size_t row) const {
    if (steps_[i].kind() == Step::numeric) [[likely]]
        return numeric_next(i, &X(row, 0), X.col_stride);
    return record_step(nodes, i, X(row, static_cast<std::size_t>(nodes[i].feature_idx)));
}

std::size_t TreeRouter::leaf_index(std::span<const TreeNode> nodes, MatrixView<double> X, std::size_t row) const {
    std::size_t i = 0;
    while (steps_[i].kind() != Step::leaf) i = next(nodes, i, X, row);
    return i;
}

template <bool unit_columns>
std::size_t TreeRouter::numeric_lanes(MatrixView<double> X, std::size_t r, std::span<std::size_t> out) const {
    // Columns one apart (C order) make the column offset the tested index itself.
    const std::ptrdiff_t col_stride = unit_columns ? 1 : X.col_stride;
    for (; r + kLanes <= X.rows; r += kLanes) {
        // Without a branch per row: a few steps for every lane, then see whether all rest at leaves.
        std::size_t at[kLanes] = {};
        const double* row[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) row[k] = &X(r + k, 0);
        for (std::uint32_t done = 0; done < max_steps_;) {
            const std::uint32_t n = std::min(kStepsPerCheck, max_steps_ - done);
            for (std::uint32_t step = 0; step < n; ++step)
                for (std::size_t k = 0; k < kLanes; ++k) at[k] = numeric_next(at[k], row[k], col_stride);
            done += n;
            bool moving = false;
            for (std::size_t k = 0; k < kLanes; ++k) moving |= steps_[at[k]].kind() != Step::leaf;
            if (!moving) break;
        }
        std::copy_n(at, kLanes, out.begin() + static_cast<std::ptrdiff_t>(r));
    }
    return r;
}

void TreeRouter::leaf_indices(std::span<const TreeNode> nodes, MatrixView<double> X, std::span<std::size_t> out) const {
    check(nodes.size() == steps_.size(), "a router walks the nodes it was made from");
    std::size_t r = 0;
    // A lone leaf tests no column, and X may have none to read.
    if (numeric_only_ && X.cols > 0) {
        r = gathered_leaf_indices(steps_, max_steps_, X, out);
        r = X.col_stride == 1 ? numeric_lanes<true>(X, r, out) : numeric_lanes<false>(X, r, out);
    }
    for (; r + kLanes <= X.rows; r += kLanes) {
        std::size_t at[kLanes] = {};
        bool moving = true;
        while (moving) {
            moving = false;
            for (std::size_t k = 0; k < kLanes; ++k) {
                if (steps_[at[k]].kind() == Step::leaf) continue;
                at[k] = next(nodes, at[k], X, r + k);
                moving = true;
            }
        }
        std::copy_n(at, kLanes, out.begin() + static_cast<std::ptrdiff_t>(r));
    }
    for (; r < X.rows; ++r) out[r] = leaf_index(nodes, X, r);
}

// ---- leaf tables ---------------------------------------------------------------------

RegressorLeaves::RegressorLeaves(std::span<const TreeNode> nodes)
    : router(nodes), value(nodes.size(), 0.0), readable(nodes.size(), 0) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].value.empty()) {
            every_leaf_readable_ = every_leaf_readable_ && !nodes[i].is_leaf();
            continue;
        }
        value[i] = nodes[i].value[0];
        readable[i] = 1;
    }
}

void RegressorLeaves::add_scaled(std::span<const TreeNode> nodes, std::span<const std::size_t> reached, double scale,
                                 std::span<double> sums) const {
    if (every_leaf_readable_) return add_scaled_values(value.data(), reached, scale, sums);
    for (std::size_t r = 0; r < reached.size(); ++r) {
        const double step = value_of(nodes, reached[r]) * scale;
        sums[r] = sums[r] + step;
    }
}

void RegressorLeaves::unreadable(std::span<const TreeNode> nodes, std::size_t leaf) {
    (void)at(nodes[leaf].value, 0);
    fault("a leaf has no value");
}

ClassifierLeaves::ClassifierLeaves(std::span<const TreeNode> nodes, std::size_t n_classes)
    : router(nodes), position(nodes.size(), kUnreadable), n_classes_(n_classes) {
    check(n_classes < kUnreadable, "a tree has fewer than 4294967295 classes");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::size_t k = leaf_class(nodes[i].value);
        if (k < n_classes) position[i] = static_cast<std::uint32_t>(k);
    }
}

void ClassifierLeaves::unreadable(std::span<const TreeNode> nodes, std::size_t leaf) const {
    index_fault(leaf_class(nodes[leaf].value), n_classes_);
}

}  // namespace velmoran
