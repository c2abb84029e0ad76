// Reading a fitted tree: routing rows to leaves, predictions, depth, C text and
// the node arrays. Every walk moves strictly forward through the node vector, so a
// damaged record (from a state that was decoded, not grown) faults instead of
// looping.
#include <algorithm>
#include <cmath>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/compiler.hpp"
#include "core/tree.hpp"

namespace velmoran {
namespace {

// A child must lie after its node and inside the vector.
std::size_t checked_child(std::size_t node, std::uint64_t child, std::size_t size) {
    if (child >= size) index_fault(static_cast<std::size_t>(child), size);
    if (child <= node) fault(format("node {} has the child index {}, which is not after it", node, child));
    return static_cast<std::size_t>(child);
}

// One more than the largest column an internal node tests.
std::uint64_t columns_needed(std::span<const TreeNode> nodes) {
    std::uint64_t needed = 0;
    for (const TreeNode& node : nodes)
        if (!node.is_leaf()) needed = std::max(needed, node.feature_idx + 1);
    return needed;
}

bool goes_left(const TreeNode& node, double x) {
    if (std::isnan(x)) return node.nan_go_left;
    if (node.is_categorical)
        return std::find(node.left_categories.begin(), node.left_categories.end(), x) != node.left_categories.end();
    return x <= node.threshold;
}

// The class position of the first largest proportion.
std::size_t first_largest(const std::vector<double>& value) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < value.size(); ++k)
        if (value[k] > value[best]) best = k;
    return best;
}

}  // namespace

const TreeNode& leaf_for(std::span<const TreeNode> nodes, MatrixView<double> X, std::size_t row) {
    std::size_t i = 0;
    for (;;) {
        const TreeNode& node = at(nodes, i);
        if (node.is_leaf()) return node;
        const bool left = goes_left(node, X(row, static_cast<std::size_t>(node.feature_idx)));
        i = checked_child(i, left ? node.left : node.right, nodes.size());
    }
}

Status check_predict_input(std::span<const TreeNode> nodes, MatrixView<double> X) {
    if (nodes.empty()) fault("Tree is not fitted");
    const std::uint64_t needed = columns_needed(nodes);
    if (X.cols < needed)
        return fail(format("X has {} features, but the tree splits on feature {}", X.cols, needed - 1));
    return {};
}

Result<Array1<double>> DecisionTreeRegressor::predict(MatrixView<double> X) const {
    VM_TRY(check_predict_input(nodes, X));
    std::vector<double> out(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r) out[r] = at(leaf_for(nodes, X, r).value, 0);
    return make_vector(std::move(out));
}

Result<Array1<double>> DecisionTreeClassifier::predict(MatrixView<double> X) const {
    VM_TRY(check_predict_input(nodes, X));
    std::vector<double> out(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r) out[r] = at(classes, first_largest(leaf_for(nodes, X, r).value));
    return make_vector(std::move(out));
}

Result<Array2<double>> DecisionTreeClassifier::predict_proba(MatrixView<double> X) const {
    VM_TRY(check_predict_input(nodes, X));
    const std::size_t C = static_cast<std::size_t>(n_classes);
    Array2<double> out({X.rows, C}, 0.0);
    for (std::size_t r = 0; r < X.rows; ++r) {
        const std::vector<double>& value = leaf_for(nodes, X, r).value;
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

Status check_fit_arrays(MatrixView<double> X, VectorView<double> y) {
    if (!y.contiguous()) return fail("Array must be contiguous");
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j)
            if (std::isinf(X(i, j))) return fail("Input contains infinity");
    return {};
}

}  // namespace velmoran
