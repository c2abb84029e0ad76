// Reading a fitted tree: routing rows to leaves, predictions, depth, C text and
// the node arrays. Every walk moves strictly forward through the node vector, so a
// damaged record (from a state that was decoded, not grown) faults instead of
// looping.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/tree/compiler.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {
namespace {

// A child must lie after its node and inside the vector.
std::size_t checked_child(std::size_t node, std::uint64_t child, std::size_t size) {
    if (child >= size) index_fault(static_cast<std::size_t>(child), size);
    if (child <= node) fault(format("node {} has the child index {}, which is not after it", node, child));
    return static_cast<std::size_t>(child);
}

bool in_categories(const std::vector<double>& categories, double x) {
    return std::find(categories.begin(), categories.end(), x) != categories.end();
}

}  // namespace

std::size_t leaf_class(std::span<const double> value) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < value.size(); ++k)
        if (value[k] > value[best]) best = k;
    return best;
}

TreeRouter::TreeRouter(std::span<const TreeNode> nodes) : nodes_(nodes) {
    check(nodes.size() < UINT32_MAX, "a tree has fewer than 4294967295 nodes");
    steps_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        if (node.is_leaf()) {
            // x <= NaN never holds and no missing value goes left: a leaf's step stays put.
            steps_.push_back({std::numeric_limits<double>::quiet_NaN(), static_cast<std::uint32_t>(i), 0});
            continue;
        }
        if (!largest_feature_ || node.feature_idx > *largest_feature_) largest_feature_ = node.feature_idx;
        const bool pre_order = node.left == i + 1 && node.right > i && node.right < nodes.size() &&
                               node.feature_idx <= kFeatureMask;
        Kind kind = !pre_order ? checked_step : node.is_categorical ? categorical_step : numeric_step;
        numeric_only_ = numeric_only_ && kind == numeric_step;
        std::uint32_t meta = static_cast<std::uint32_t>(pre_order ? node.feature_idx : 0) |
                             (static_cast<std::uint32_t>(kind) << kFeatureBits) |
                             (node.nan_go_left ? 1u << 31 : 0u);
        steps_.push_back({node.threshold, static_cast<std::uint32_t>(pre_order ? node.right : 0), meta});
    }
}

std::size_t TreeRouter::record_step(std::size_t i, double x) const {
    const TreeNode& node = nodes_[i];
    bool left;
    if (std::isnan(x)) left = node.nan_go_left;
    else if (node.is_categorical) left = in_categories(node.left_categories, x);
    else left = x <= node.threshold;
    return checked_child(i, left ? node.left : node.right, nodes_.size());
}

[[gnu::always_inline]] inline std::size_t TreeRouter::numeric_next(std::size_t i, MatrixView<double> X,
                                                                   std::size_t row) const {
    const Step& s = steps_[i];
    const double x = X(row, s.meta & kFeatureMask);
    // NaN compares false, so it goes left only when the node sends missing values left.
    const bool left = (x <= s.threshold) | (std::isnan(x) & (s.meta >> 31 != 0));
    return left ? i + 1 : s.right;
}

[[gnu::always_inline]] inline std::size_t TreeRouter::next(std::size_t i, MatrixView<double> X,
                                                           std::size_t row) const {
    if (kind_of(steps_[i]) == numeric_step) [[likely]]
        return numeric_next(i, X, row);
    return record_step(i, X(row, static_cast<std::size_t>(nodes_[i].feature_idx)));
}

std::size_t TreeRouter::leaf_index(MatrixView<double> X, std::size_t row) const {
    std::size_t i = 0;
    while (kind_of(steps_[i]) != leaf_step) i = next(i, X, row);
    return i;
}

void TreeRouter::leaf_indices(MatrixView<double> X, std::span<std::size_t> out) const {
    constexpr std::size_t lanes = 16;
    std::size_t r = 0;
    // A lone leaf tests no column, and X may have none to read.
    if (numeric_only_ && X.cols > 0) {
        for (; r + lanes <= X.rows; r += lanes) {
            // Without a branch per row: a few steps for every lane, then see whether all rest at leaves.
            std::size_t at[lanes] = {};
            bool moving = true;
            while (moving) {
                for (int step = 0; step < 4; ++step)
                    for (std::size_t k = 0; k < lanes; ++k) at[k] = numeric_next(at[k], X, r + k);
                moving = false;
                for (std::size_t k = 0; k < lanes; ++k) moving |= kind_of(steps_[at[k]]) != leaf_step;
            }
            std::copy_n(at, lanes, out.begin() + static_cast<std::ptrdiff_t>(r));
        }
    }
    for (; r + lanes <= X.rows; r += lanes) {
        std::size_t at[lanes] = {};
        bool moving = true;
        while (moving) {
            moving = false;
            for (std::size_t k = 0; k < lanes; ++k) {
                if (kind_of(steps_[at[k]]) == leaf_step) continue;
                at[k] = next(at[k], X, r + k);
                moving = true;
            }
        }
        std::copy_n(at, lanes, out.begin() + static_cast<std::ptrdiff_t>(r));
    }
    for (; r < X.rows; ++r) out[r] = leaf_index(X, r);
}

Status check_predict_input(const TreeRouter& router, MatrixView<double> X) {
    if (router.size() == 0) return fail("Tree is not fitted");
    if (const auto largest = router.largest_feature(); largest && X.cols <= *largest)
        return fail(format("X has {} features, but the tree splits on feature {}", X.cols, *largest));
    return {};
}

Result<Array1<double>> DecisionTreeRegressor::predict(MatrixView<double> X) const {
    const TreeRouter router(nodes);
    VM_TRY(check_predict_input(router, X));
    std::vector<std::size_t> leaves(X.rows);
    router.leaf_indices(X, leaves);
    std::vector<double> out(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r) out[r] = at(nodes[leaves[r]].value, 0);
    return make_vector(std::move(out));
}

Result<Array1<double>> DecisionTreeClassifier::predict(MatrixView<double> X) const {
    const TreeRouter router(nodes);
    VM_TRY(check_predict_input(router, X));
    std::vector<std::size_t> leaves(X.rows);
    router.leaf_indices(X, leaves);
    std::vector<double> out(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r) out[r] = at(classes, leaf_class(nodes[leaves[r]].value));
    return make_vector(std::move(out));
}

Result<Array2<double>> DecisionTreeClassifier::predict_proba(MatrixView<double> X) const {
    const TreeRouter router(nodes);
    VM_TRY(check_predict_input(router, X));
    // Only a decoded record can disagree with itself here; its n_classes alone
    // must not size the result.
    if (n_classes != classes.size())
        fault(format("the record holds {} classes but n_classes is {}", classes.size(), n_classes));
    const std::size_t C = static_cast<std::size_t>(n_classes);
    Array2<double> out({X.rows, C}, 0.0);
    std::vector<std::size_t> leaves(X.rows);
    router.leaf_indices(X, leaves);
    for (std::size_t r = 0; r < X.rows; ++r) {
        const std::vector<double>& value = router.node(leaves[r]).value;
        if (value.size() > C) index_fault(value.size() - 1, C);
        std::copy(value.begin(), value.end(), out.data.begin() + static_cast<std::ptrdiff_t>(r * C));
    }
    return out;
}

std::uint64_t tree_depth(std::span<const TreeNode> nodes) {
    if (nodes.empty()) return 0;
    // Children lie after their node, so one backward pass over the reachable
    // nodes sees every child before its parent. A child index past the end
    // counts as a leaf here, as it does for depth alone.
    std::vector<std::uint8_t> reachable(nodes.size(), 0);
    reachable[0] = 1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!reachable[i] || nodes[i].is_leaf()) continue;
        for (std::uint64_t child : {nodes[i].left, nodes[i].right}) {
            if (child < nodes.size()) reachable[checked_child(i, child, nodes.size())] = 1;
        }
    }
    std::vector<std::uint64_t> depth(nodes.size(), 0);
    for (std::size_t i = nodes.size(); i-- > 0;) {
        if (!reachable[i] || nodes[i].is_leaf()) continue;
        auto below = [&](std::uint64_t child) { return child < nodes.size() ? depth[child] : 0; };
        depth[i] = 1 + std::max(below(nodes[i].left), below(nodes[i].right));
    }
    return depth[0];
}

std::uint64_t DecisionTreeClassifier::get_depth() const { return tree_depth(nodes); }
std::uint64_t DecisionTreeRegressor::get_depth() const { return tree_depth(nodes); }

Result<std::string> DecisionTreeClassifier::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    return compile_tree_c(nodes, 0, 1, LeafForm::classifier);
}

Result<std::string> DecisionTreeRegressor::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    return compile_tree_c(nodes, 0, 1, LeafForm::regressor);
}

TreeArrays tree_arrays(std::span<const TreeNode> nodes) {
    TreeArrays a;
    a.node_count = nodes.size();
    for (const TreeNode& node : nodes) {
        const bool leaf = node.is_leaf();
        a.children_left.push_back(leaf ? -1 : static_cast<std::int64_t>(node.left));
        a.children_right.push_back(leaf ? -1 : static_cast<std::int64_t>(node.right));
        a.feature.push_back(leaf ? -2 : static_cast<std::int64_t>(node.feature_idx));
        a.threshold.push_back(leaf ? -2.0 : node.threshold);
    }
    a.max_depth = tree_depth(nodes);
    return a;
}

}  // namespace velmoran
