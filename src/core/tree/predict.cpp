// Reading a fitted tree: predictions, depth, C text and the node arrays. Every
// walk moves strictly forward through the node vector, so a damaged record (from
// a state that was decoded, not grown) faults instead of looping.
#include <algorithm>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/validate.hpp"
#include "core/tree/compiler.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {

std::size_t leaf_class(std::span<const double> value) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < value.size(); ++k)
        if (value[k] > value[best]) best = k;
    return best;
}

Status check_predict_input(const TreeRouter& router, MatrixView<double> X) {
    VM_TRY(check_fitted_as(router.size() != 0, "Tree is not fitted"));
    if (const auto largest = router.largest_feature(); largest && X.cols <= *largest)
        return fail(format("X has {} features, but the tree splits on feature {}", X.cols, *largest));
    return {};
}

void DecisionTreeRegressor::after_decode() { leaves = RegressorLeaves(nodes); }

void DecisionTreeClassifier::after_decode() { leaves = ClassifierLeaves(nodes, classes.size()); }

Result<Array1<double>> DecisionTreeRegressor::predict(MatrixView<double> X) const {
    VM_TRY(check_predict_input(leaves.router, X));
    std::vector<std::size_t> reached(X.rows);
    leaves.router.leaf_indices(nodes, X, reached);
    std::vector<double> out(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r) out[r] = leaves.value_of(nodes, reached[r]);
    return make_vector(std::move(out));
}

Result<Array1<double>> DecisionTreeClassifier::predict(MatrixView<double> X) const {
    VM_TRY(check_predict_input(leaves.router, X));
    std::vector<std::size_t> reached(X.rows);
    leaves.router.leaf_indices(nodes, X, reached);
    std::vector<double> out(X.rows);
    for (std::size_t r = 0; r < X.rows; ++r) out[r] = at(classes, leaves.position_of(nodes, reached[r]));
    return make_vector(std::move(out));
}

Result<Array2<double>> DecisionTreeClassifier::predict_proba(MatrixView<double> X) const {
    VM_TRY(check_predict_input(leaves.router, X));
    // Only a decoded record can disagree with itself here; its n_classes alone
    // must not size the result.
    if (n_classes != classes.size())
        fault(format("the record holds {} classes but n_classes is {}", classes.size(), n_classes));
    const std::size_t C = static_cast<std::size_t>(n_classes);
    Array2<double> out({X.rows, C}, 0.0);
    std::vector<std::size_t> reached(X.rows);
    leaves.router.leaf_indices(nodes, X, reached);
    for (std::size_t r = 0; r < X.rows; ++r) {
        const NodeValues& value = nodes[reached[r]].value;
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
