// Decision trees: the two CART models and their fitted node vectors in
// pre-order. Growth lives in growth.cpp (with the split search in split.cpp;
// binned mode in binned_growth.cpp), routing in router.cpp, prediction, depth, C text and the node view in predict.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/base/validate.hpp"  // the fit checks of the tree family
#include "core/tree/router.hpp"

namespace velmoran {

class ColumnOrder;

// The classes of a label array (ascending, equal labels once) and the position
// of every label among them; the trees of a forest share one.
struct LabelCoding {
    std::vector<double> classes;
    std::vector<std::uint32_t> codes;  // per label

    // Faults on a NaN label, or on a label no class lies within 1e-7 of.
    static LabelCoding of(VectorView<double> y);
};

// What both CART models hold: the parameters they are given and the nodes they
// grow, in pre-order. Their state starts with these fields.
struct CartTree {
    std::optional<std::uint64_t> max_depth;
    std::uint64_t min_samples_split = 2;
    std::uint64_t min_samples_leaf = 1;
    std::optional<std::uint64_t> max_features;
    std::optional<std::uint64_t> random_state;
    std::vector<TreeNode> nodes;

    // A forest's trees are decoded side by side on the worker pool.
    static constexpr bool decoded_apart = true;

    CartTree() = default;
    // min_samples_split is raised to 2 and min_samples_leaf to 1.
    CartTree(std::optional<std::uint64_t> max_depth, std::uint64_t min_samples_split, std::uint64_t min_samples_leaf,
             std::optional<std::uint64_t> max_features, std::optional<std::uint64_t> random_state);

    // Passes a tree's fields to f in state order: these, then its own fields.
    template <class Self, class F, class... Own>
    static void with_own(Self& s, F&& f, Own&... own) {
        f(s.max_depth, s.min_samples_split, s.min_samples_leaf, s.max_features, s.random_state, s.nodes, own...);
    }
};

// CART classifier: Gini gain; `value` holds the class proportions in the order of `classes`.
struct DecisionTreeClassifier : CartTree {
    using CartTree::CartTree;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        with_own(s, f, s.n_classes, s.classes, s.categorical_features);
    }

    std::uint64_t n_classes = 0;
    std::vector<double> classes;
    std::vector<std::uint64_t> categorical_features;
    // Made from nodes and classes by every fit and decoding; not part of the state.
    ClassifierLeaves leaves;

    // Called by the state decoding once every field is read.
    void after_decode();

    // Fits on every row. y must have one label per row and no NaN; a failed fit
    // leaves the model as it was.
    Status fit(MatrixView<double> X, VectorView<double> y);
    // Fits on the listed rows (repeats count each time); classes come from the
    // whole of y. `presorted`, when given, must have been built from this X and
    // categorical list, and then gives the same tree. Faults leave the model as it was.
    void fit_with_indices(MatrixView<double> X, VectorView<double> y, std::span<const std::uint64_t> indices,
                          const ColumnOrder* presorted = nullptr);
    // The same for a member of a forest, whose trees share the coded labels and the
    // column order of X (none where they sort their drawn columns at each node).
    void fit_member(MatrixView<double> X, const LabelCoding& labels, std::vector<std::uint32_t> rows,
                    const ColumnOrder* order);

    // Grown nodes and their classes become the tree's, with the leaf table made
    // from them first, so that nothing changes if that fails: whatever grows a tree
    // sets its nodes so.
    void take_nodes(std::vector<TreeNode> grown, std::vector<double> new_classes);

    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
    std::uint64_t get_depth() const;
    // C statements returning the class position of the reached leaf.
    Result<std::string> compile(std::string_view language) const;
};

// CART regressor: variance gain; `value` holds the node's mean target. In binned
// mode X holds whole bin numbers and splits come from per-bin histograms.
struct DecisionTreeRegressor : CartTree {
    using CartTree::CartTree;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        with_own(s, f, s.categorical_features, s.is_binned, s.max_bins);
    }

    std::vector<std::uint64_t> categorical_features;
    bool is_binned = false;
    std::uint64_t max_bins = 256;
    // Made from nodes by every fit and decoding; not part of the state.
    RegressorLeaves leaves;

    void after_decode();

    Status fit(MatrixView<double> X, VectorView<double> y);
    void fit_with_indices(MatrixView<double> X, VectorView<double> y, std::span<const std::uint64_t> indices,
                          const ColumnOrder* presorted = nullptr);
    // The same for a member of a forest, whose trees share the column order of X.
    void fit_member(MatrixView<double> X, VectorView<double> y, std::vector<std::uint32_t> rows,
                    const ColumnOrder* order);
    // Grown nodes become the tree's, with the leaf table made from them first, so
    // that nothing changes if that fails: whatever grows a tree sets its nodes so.
    void take_nodes(std::vector<TreeNode> grown);

    Result<Array1<double>> predict(MatrixView<double> X) const;
    std::uint64_t get_depth() const;
    // C statements returning the value of the reached leaf.
    Result<std::string> compile(std::string_view language) const;
};

// The non-missing rows of every numeric column of X in ascending order of value
// (ties by row number), each with the mark of the split search in its top bit.
// Growth starts from it instead of sorting; a forest builds it once and shares
// it, read-only, between the trees it grows on the same X.
class ColumnOrder {
public:
    // Columns listed in `categorical` (or any column, in binned mode) need no order.
    static ColumnOrder build(MatrixView<double> X, std::span<const std::uint64_t> categorical);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    bool has(std::size_t column) const { return ordered_[column]; }
    std::span<const std::uint32_t> column(std::size_t j) const {
        return {rows_sorted_.data() + offsets_[j], offsets_[j + 1] - offsets_[j]};
    }

private:
    std::size_t rows_ = 0;
    std::vector<bool> ordered_;
    std::vector<std::size_t> offsets_;
    std::vector<std::uint32_t> rows_sorted_;
};

// Whether a tree of `entries` entries and `columns` columns that draws
// `max_features` of them at each node sorts those at the node from their values
// instead of keeping every column sorted: the same tree, for less work when few
// of many columns are drawn.
bool sorts_at_nodes(std::size_t entries, std::size_t columns, std::optional<std::uint64_t> max_features);

// Before a prediction: "Tree is not fitted" for an empty tree, and an error
// when X lacks a column the tree tests.
Status check_predict_input(const TreeRouter& router, MatrixView<double> X);

// Edges on the longest path from the root to a leaf; 0 for an empty tree.
std::uint64_t tree_depth(std::span<const TreeNode> nodes);

// The plain node arrays that tree-inspection code expects: leaves show -1 as
// children, -2 as feature and -2.0 as threshold.
struct TreeArrays {
    std::uint64_t node_count = 0;
    std::vector<std::int64_t> children_left;
    std::vector<std::int64_t> children_right;
    std::vector<std::int64_t> feature;
    std::vector<double> threshold;
    std::uint64_t max_depth = 0;
};
TreeArrays tree_arrays(std::span<const TreeNode> nodes);

}  // namespace velmoran
