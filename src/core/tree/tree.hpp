// Decision trees: the node record, the two CART models and their fitted node
// vectors in pre-order. Growth lives in growth.cpp (with the split search
// in split.cpp), prediction, depth, C text and the node view in predict.cpp.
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

namespace velmoran {

// The child index of a leaf (all bits set).
inline constexpr std::uint64_t kNoChild = UINT64_MAX;

struct TreeNode {
    std::uint64_t feature_idx = 0;
    double threshold = 0.0;
    bool is_categorical = false;
    std::vector<double> left_categories;
    std::uint64_t left = kNoChild;
    std::uint64_t right = kNoChild;
    std::vector<double> value;
    std::uint64_t n_samples = 0;
    bool nan_go_left = false;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.feature_idx, s.threshold, s.is_categorical, s.left_categories, s.left, s.right, s.value, s.n_samples,
          s.nan_go_left);
    }

    bool is_leaf() const { return left == kNoChild; }
};

class ColumnOrder;
class BinCodes;

// The classes of a label array (ascending, equal labels once) and the position
// of every label among them; the trees of a forest share one.
struct LabelCoding {
    std::vector<double> classes;
    std::vector<std::uint32_t> codes;  // per label

    // Faults on a NaN label, or on a label no class lies within 1e-7 of.
    static LabelCoding of(VectorView<double> y);
};

// CART classifier: Gini gain; `value` holds the class proportions in the order of `classes`.
struct DecisionTreeClassifier {
    std::optional<std::uint64_t> max_depth;
    std::uint64_t min_samples_split = 2;
    std::uint64_t min_samples_leaf = 1;
    std::optional<std::uint64_t> max_features;
    std::optional<std::uint64_t> random_state;
    std::vector<TreeNode> nodes;
    std::uint64_t n_classes = 0;
    std::vector<double> classes;
    std::vector<std::uint64_t> categorical_features;

    DecisionTreeClassifier() = default;
    // min_samples_split is raised to 2 and min_samples_leaf to 1.
    DecisionTreeClassifier(std::optional<std::uint64_t> max_depth, std::uint64_t min_samples_split,
                           std::uint64_t min_samples_leaf, std::optional<std::uint64_t> max_features,
                           std::optional<std::uint64_t> random_state);

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.max_depth, s.min_samples_split, s.min_samples_leaf, s.max_features, s.random_state, s.nodes, s.n_classes,
          s.classes, s.categorical_features);
    }

    // Fits on every row. y must have one label per row and no NaN; a failed fit
    // leaves the model as it was.
    Status fit(MatrixView<double> X, VectorView<double> y);
    // Fits on the listed rows (repeats count each time); classes come from the
    // whole of y. `presorted`, when given, must have been built from this X and
    // categorical list, and then gives the same tree. Faults leave the model as it was.
    void fit_with_indices(MatrixView<double> X, VectorView<double> y, std::span<const std::uint64_t> indices,
                          const ColumnOrder* presorted = nullptr);
    // The same for a member of a forest, whose trees share the coded labels and the column order of X.
    void fit_member(MatrixView<double> X, const LabelCoding& labels, std::vector<std::uint32_t> rows,
                    const ColumnOrder& order);

    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
    std::uint64_t get_depth() const;
    // C statements returning the class position of the reached leaf.
    Result<std::string> compile(std::string_view language) const;
};

// CART regressor: variance gain; `value` holds the node's mean target. In binned
// mode X holds whole bin numbers and splits come from per-bin histograms.
struct DecisionTreeRegressor {
    std::optional<std::uint64_t> max_depth;
    std::uint64_t min_samples_split = 2;
    std::uint64_t min_samples_leaf = 1;
    std::optional<std::uint64_t> max_features;
    std::optional<std::uint64_t> random_state;
    std::vector<TreeNode> nodes;
    std::vector<std::uint64_t> categorical_features;
    bool is_binned = false;
    std::uint64_t max_bins = 256;

    DecisionTreeRegressor() = default;
    DecisionTreeRegressor(std::optional<std::uint64_t> max_depth, std::uint64_t min_samples_split,
                          std::uint64_t min_samples_leaf, std::optional<std::uint64_t> max_features,
                          std::optional<std::uint64_t> random_state);

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.max_depth, s.min_samples_split, s.min_samples_leaf, s.max_features, s.random_state, s.nodes,
          s.categorical_features, s.is_binned, s.max_bins);
    }

    Status fit(MatrixView<double> X, VectorView<double> y);
    void fit_with_indices(MatrixView<double> X, VectorView<double> y, std::span<const std::uint64_t> indices,
                          const ColumnOrder* presorted = nullptr);
    // The same for a member of a forest, whose trees share the column order of X.
    void fit_member(MatrixView<double> X, VectorView<double> y, std::vector<std::uint32_t> rows,
                    const ColumnOrder& order);
    // Binned mode on every row, with the bin codes of X made beforehand (they must
    // come from this X and max_bins); gives the same tree as `fit`.
    Status fit_binned(MatrixView<double> X, VectorView<double> y, const BinCodes& codes);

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

// ---- the walks every reader of a node vector shares ----------------------------

// Routes rows to leaves over a compact copy of the routing fields, made once
// per prediction call: 16 bytes a node instead of the record's hundred. A grown
// tree is in pre-order, so a left child is the next node and only the right one
// is stored. A node laid out otherwise (only a decoded record can be) takes a
// checked step, in which a child index that is not after its node or lies
// outside the vector raises an internal fault, so no walk can loop.
class TreeRouter {
public:
    explicit TreeRouter(std::span<const TreeNode> nodes);

    std::size_t size() const { return steps_.size(); }
    // The largest column an internal node tests (a decoded record may name any
    // index, so no "one more" that could wrap); none for a single leaf.
    std::optional<std::uint64_t> largest_feature() const { return largest_feature_; }
    // The index of the leaf that a row of X reaches; X must have a column beyond largest_feature().
    std::size_t leaf_index(MatrixView<double> X, std::size_t row) const;
    const TreeNode& leaf(MatrixView<double> X, std::size_t row) const { return nodes_[leaf_index(X, row)]; }
    // The leaves of every row, walking a few rows side by side so that their
    // memory accesses overlap; out has X.rows entries.
    void leaf_indices(MatrixView<double> X, std::span<std::size_t> out) const;
    const TreeNode& node(std::size_t i) const { return nodes_[i]; }

private:
    // `meta` holds the tested column in its low 29 bits, the kind in bits 29-30
    // and whether a missing value goes left in bit 31.
    enum Kind : std::uint32_t { leaf_step = 0, numeric_step = 1, categorical_step = 2, checked_step = 3 };
    struct Step {
        double threshold;
        std::uint32_t right;
        std::uint32_t meta;
    };
    static constexpr std::uint32_t kFeatureBits = 29;
    static constexpr std::uint32_t kFeatureMask = (1u << kFeatureBits) - 1;
    static Kind kind_of(const Step& s) { return static_cast<Kind>((s.meta >> kFeatureBits) & 3u); }
    // One step from internal node i of a row of X.
    std::size_t next(std::size_t i, MatrixView<double> X, std::size_t row) const;
    // The step of a categorical or irregular node, read from the record itself.
    std::size_t record_step(std::size_t i, double x) const;
    // A numeric step; a leaf's step leads back to itself.
    std::size_t numeric_next(std::size_t i, MatrixView<double> X, std::size_t row) const;

    std::span<const TreeNode> nodes_;
    std::vector<Step> steps_;
    std::optional<std::uint64_t> largest_feature_;
    // Every internal node is a numeric pre-order step: rows can move in lockstep.
    bool numeric_only_ = true;
};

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

// The class position a classifier leaf predicts: the first largest of its
// proportions (0 when it has none).
std::size_t leaf_class(std::span<const double> value);

}  // namespace velmoran
