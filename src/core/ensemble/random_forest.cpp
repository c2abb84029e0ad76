// Random forests: growing the trees on the worker pool and combining their
// predictions in float64.
#include "core/ensemble/random_forest.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "core/base/fault.hpp"
#include "core/base/labels.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/tree/compiler.hpp"

namespace velmoran {
namespace {

// ---- growing -------------------------------------------------------------------------

// What every tree of one fit is configured with.
struct TreeSettings {
    std::uint64_t n_trees;
    std::optional<std::uint64_t> max_depth;
    std::uint64_t min_samples_split;
    std::uint64_t min_samples_leaf;
    std::uint64_t max_features;
    std::uint64_t base_seed;
    std::span<const std::uint64_t> categorical;
    bool bootstrap;
};

template <class Forest>
TreeSettings tree_settings(const Forest& forest, std::uint64_t default_features) {
    return {forest.n_estimators,
            forest.max_depth,
            forest.min_samples_split,
            forest.min_samples_leaf,
            std::max<std::uint64_t>(forest.max_features.value_or(default_features), 1),
            forest.random_state.value_or(0),
            forest.categorical_features,
            forest.bootstrap};
}

// The rows a tree grows on: n uniform draws from the tree's own stream, or every row.
std::vector<std::uint32_t> tree_rows(std::uint64_t seed, std::size_t n, bool bootstrap) {
    std::vector<std::uint32_t> rows(n);
    if (!bootstrap) {
        for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<std::uint32_t>(i);
        return rows;
    }
    SeededRng rng = SeededRng::from_seed(seed);
    for (std::uint32_t& row : rows) row = static_cast<std::uint32_t>(rng.bounded_u64(n));
    return rows;
}

// What every member fit reads besides X: the regressor's targets, or the classifier's coded labels.
template <class Tree>
using MemberTargets = std::conditional_t<std::is_same_v<Tree, DecisionTreeClassifier>, LabelCoding, VectorView<double>>;

// Tree i depends only on its seed, the settings and the data, never on which
// worker grows it; the trees come back in index order.
template <class Tree>
std::vector<Tree> grow_trees(const TreeSettings& s, MatrixView<double> X, VectorView<double> y) {
    std::vector<Tree> trees(s.n_trees);
    if (trees.empty()) return trees;
    // Sorted and coded once, read by every tree: each gives the tree it would grow by
    // itself. Trees that sort the columns they draw at each node need none.
    std::optional<ColumnOrder> order;
    if (!sorts_at_nodes(X.rows, X.cols, s.max_features)) order = ColumnOrder::build(X, s.categorical);
    MemberTargets<Tree> targets;
    std::vector<double> copy;  // a strided y, gathered once for every tree
    if constexpr (std::is_same_v<Tree, DecisionTreeClassifier>) targets = LabelCoding::of(y);
    else targets = contiguous_view(y, copy);
    parallel_for_each(0, trees.size(), [&](std::size_t i) {
        const std::uint64_t seed = SeededRng::member_seed(s.base_seed, i);
        Tree tree(s.max_depth, s.min_samples_split, s.min_samples_leaf, s.max_features, seed);
        tree.categorical_features.assign(s.categorical.begin(), s.categorical.end());
        tree.fit_member(X, targets, tree_rows(seed, X.rows, s.bootstrap), order ? &*order : nullptr);
        trees[i] = std::move(tree);
    });
    return trees;
}

// Infinite values are missing values to a forest, in fit, predict and the C
// export alike: X itself when it holds none, else a row-major copy in `storage`
// with NaN in their place.
MatrixView<double> infinities_missing(MatrixView<double> X, std::vector<double>& storage) {
    require_holdable(X.rows, X.cols);  // before the scan: a view repeating its rows is refused at once
    if (!any_infinite(X)) return X;
    require_memory({row_major_copy_bytes(X)});
    storage = row_major_copy(X);
    for (double& v : storage)
        if (std::isinf(v)) v = std::numeric_limits<double>::quiet_NaN();
    return {storage.data(), X.rows, X.cols, static_cast<std::ptrdiff_t>(X.cols), 1};
}

Status check_targets(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_sample_count(X, y));
    return check_not_empty(X);
}

std::uint64_t sqrt_features(std::size_t columns) {
    return static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(columns))));
}

// ---- predicting --------------------------------------------------------------------------

// Before any row is routed; in tree order, so the first tree that cannot read X names the error.
template <class Tree>
Status check_trees_input(const std::vector<Tree>& trees, MatrixView<double> X) {
    for (const Tree& tree : trees) VM_TRY(check_predict_input(tree.leaves.router, X));
    return {};
}

constexpr std::size_t kChunkRows = 1 << 12;  // rows one task routes through one tree

MatrixView<double> row_range(MatrixView<double> X, std::size_t first, std::size_t count) {
    return {X.data + static_cast<std::ptrdiff_t>(first) * X.row_stride, count, X.cols, X.row_stride, X.col_stride};
}

// Every tree's Value for every row, tree-major within a block of rows (tree t's
// value for row i at t * rows + i), handed per block to combine(values, rows, out),
// which writes the block's predictions to out. Tasks are (tree, chunk) pairs, so a
// tree's nodes stay warm across a task's rows; leaf_value(t, leaf) gives what a row
// reaching that leaf of tree t contributes.
template <class Value, class Tree, class LeafValue, class Combine>
std::vector<double> predict_trees(const std::vector<Tree>& trees, MatrixView<double> X, LeafValue&& leaf_value,
                                  Combine&& combine) {
    constexpr std::size_t kBlockRows = (std::size_t{1} << 18) / sizeof(Value);  // bounds the per-tree buffer
    const std::size_t n_trees = trees.size();
    std::vector<double> out(X.rows);
    std::vector<Value> values;
    for (std::size_t lo = 0; lo < X.rows; lo += kBlockRows) {
        const std::size_t rows = std::min(kBlockRows, X.rows - lo);
        const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
        values.resize(n_trees * rows);
        parallel_for_each(0, n_trees * chunks, [&](std::size_t task) {
            const std::size_t t = task / chunks;
            const std::size_t first = (task % chunks) * kChunkRows;
            const std::size_t count = std::min(kChunkRows, rows - first);
            std::array<std::size_t, kChunkRows> reached;
            const Tree& tree = trees[t];
            tree.leaves.router.leaf_indices(tree.nodes, row_range(X, lo + first, count),
                                            std::span(reached.data(), count));
            Value* dst = values.data() + t * rows + first;
            for (std::size_t i = 0; i < count; ++i) dst[i] = leaf_value(t, reached[i]);
        });
        combine(std::span<const Value>(values), rows, std::span<double>(out.data() + lo, rows));
    }
    return out;
}

// Labels in vote order: classes_ first, then any label that a restored tree
// gives and classes_ lacks. Equal labels (-0.0 and 0.0) share a position.
class LabelPositions {
public:
    explicit LabelPositions(const std::optional<std::vector<double>>& classes) {
        if (classes)
            for (double label : *classes) position_of(label);
    }
    std::uint32_t position_of(double label) {
        auto [it, added] = position_.try_emplace(std::bit_cast<std::uint64_t>(label + 0.0),
                                                 static_cast<std::uint32_t>(labels_.size()));
        if (added) labels_.push_back(label);
        return it->second;
    }
    std::size_t size() const { return labels_.size(); }
    double label(std::uint32_t position) const { return at(labels_, position); }

private:
    std::vector<double> labels_;
    std::unordered_map<std::uint64_t, std::uint32_t> position_;
};

}  // namespace

// ---- the regressor ----------------------------------------------------------------------

Status RandomForestRegressor::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_targets(X, y));
    VM_TRY(check_finite_target(y));
    std::vector<double> storage;
    estimators_ = grow_trees<DecisionTreeRegressor>(tree_settings(*this, X.cols), infinities_missing(X, storage), y);
    return {};
}

Result<Array1<double>> RandomForestRegressor::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(!estimators_.empty(), "Model is not fitted"));
    VM_TRY(check_trees_input(estimators_, X));
    auto leaf_value = [&](std::size_t t, std::size_t leaf) {
        const DecisionTreeRegressor& tree = estimators_[t];
        return tree.leaves.value_of(tree.nodes, leaf);
    };
    // Each row's values summed in tree order from +0.0, then divided by the tree
    // count: the exported C's arithmetic, so both give the same bits.
    const auto divisor = static_cast<double>(estimators_.size());
    auto mean = [&](std::span<const double> values, std::size_t rows, std::span<double> out) {
        parallel_for(0, rows, [&](std::size_t lo, std::size_t hi) {
            std::fill(out.begin() + lo, out.begin() + hi, 0.0);
            for (std::size_t t = 0; t < estimators_.size(); ++t)
                for (std::size_t i = lo; i < hi; ++i) out[i] += values[t * rows + i];
            for (std::size_t i = lo; i < hi; ++i) out[i] /= divisor;
        });
    };
    std::vector<double> storage;
    return make_vector(predict_trees<double>(estimators_, infinities_missing(X, storage), leaf_value, mean));
}

Result<std::string> RandomForestRegressor::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    return compile_forest_regressor_c(estimators_);
}

// ---- the classifier ---------------------------------------------------------------------

Status RandomForestClassifier::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_targets(X, y));
    VM_TRY(check_labels(y));
    std::vector<double> classes = distinct_labels(y, EqualLabels::first_seen);
    std::vector<double> storage;
    estimators_ = grow_trees<DecisionTreeClassifier>(tree_settings(*this, sqrt_features(X.cols)),
                                                     infinities_missing(X, storage), y);
    classes_ = std::move(classes);
    return {};
}

Result<Array1<double>> RandomForestClassifier::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(!estimators_.empty(), "Model is not fitted"));
    VM_TRY(check_trees_input(estimators_, X));
    // Each tree's class positions mapped to the forest's, in tree order.
    LabelPositions labels(classes_);
    std::vector<std::vector<std::uint32_t>> forest_position(estimators_.size());
    for (std::size_t t = 0; t < estimators_.size(); ++t)
        for (double label : estimators_[t].classes) forest_position[t].push_back(labels.position_of(label));
    auto leaf_value = [&](std::size_t t, std::size_t leaf) {
        const DecisionTreeClassifier& tree = estimators_[t];
        return at(forest_position[t], tree.leaves.position_of(tree.nodes, leaf));
    };
    // The most votes win; among equal counts the lowest position, as in the exported C.
    auto vote = [&](std::span<const std::uint32_t> values, std::size_t rows, std::span<double> out) {
        parallel_for(0, rows, [&](std::size_t lo, std::size_t hi) {
            std::vector<std::size_t> counts(labels.size(), 0);
            for (std::size_t i = lo; i < hi; ++i) {
                for (std::size_t t = 0; t < estimators_.size(); ++t) ++counts[values[t * rows + i]];
                std::uint32_t best = values[i];
                for (std::size_t t = 0; t < estimators_.size(); ++t) {
                    const std::uint32_t p = values[t * rows + i];
                    if (counts[p] > counts[best] || (counts[p] == counts[best] && p < best)) best = p;
                }
                for (std::size_t t = 0; t < estimators_.size(); ++t) counts[values[t * rows + i]] = 0;
                out[i] = labels.label(best);
            }
        });
    };
    std::vector<double> storage;
    return make_vector(predict_trees<std::uint32_t>(estimators_, infinities_missing(X, storage), leaf_value, vote));
}

Result<std::string> RandomForestClassifier::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    return compile_forest_classifier_c(estimators_, classes_ ? classes_->size() : 0);
}

}  // namespace velmoran
