// Survival forest: trees grown on bootstrap samples, split where the log-rank
// statistic between the two children is largest, with a Nelson-Aalen
// cumulative hazard in each leaf.
// Predictions are survival probabilities exp(-H) averaged over the trees.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct SurvivalNode {
    // Leaf only: the distinct times of its rows, ascending, and the
    // cumulative hazard at each of them.
    std::vector<double> cumulative_hazard;
    std::vector<double> unique_times;
    // Leaf only: exp(-cumulative_hazard), what prediction adds up.
    std::vector<double> survival;
    std::size_t feature = 0;
    double threshold = 0.0;  // value <= threshold goes left; NaN goes right
    std::unique_ptr<SurvivalNode> left;
    std::unique_ptr<SurvivalNode> right;
    std::size_t n_samples = 0;
    bool is_leaf = true;

    // The Nelson-Aalen leaf of rows with these times (finite, not negative: a
    // time of 0 is at risk like any other) and event values (an event when above 0.5).
    static SurvivalNode leaf(std::span<const double> times, std::span<const double> events);

    // The leaf that row `row` reaches from this node.
    const SurvivalNode& leaf_for(VectorView<double> row) const;
    // Adds the survival probability at each query time to its slot: exp(-H) of
    // the last grid time not after q, 1 before the first grid time (and for NaN).
    // `queries` are ascending with NaNs first; query k belongs to sums[slots[k]].
    void add_survival(std::span<const double> queries, std::span<const std::size_t> slots,
                      std::span<double> sums) const;
};

struct SurvivalTree {
    std::unique_ptr<SurvivalNode> root;
    std::size_t min_samples = 5;
    std::size_t max_depth = 10;

    // Grows the subtree over `positions` of the bootstrap sample X (row-major,
    // `cols` wide) with its times and events.
    static std::unique_ptr<SurvivalNode> build_tree(const Array2<double>& X, std::span<const double> times,
                                                    std::span<const double> events,
                                                    std::span<const std::size_t> positions, std::size_t min_samples,
                                                    std::size_t max_depth, std::size_t depth);
};

struct SurvivalForest {
    std::vector<SurvivalTree> trees;
    std::size_t n_estimators = 100;
    std::size_t max_depth = 10;
    std::size_t min_samples = 5;
    bool is_fitted = false;
    std::size_t n_features = 0;  // the fit's width, which predictions ask of X

    // Refuses NaN in X, and times that are negative or not finite and event
    // values that are not finite, naming the row. A failed fit changes nothing.
    Status fit(MatrixView<double> X, VectorView<double> times, VectorView<double> events);
    Result<Array2<double>> predict_survival_function(MatrixView<double> X, VectorView<double> times_to_predict) const;
};

}  // namespace velmoran
