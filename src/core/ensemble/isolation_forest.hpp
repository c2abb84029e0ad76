// Isolation forest: anomaly scores from the average path length of random
// isolation trees grown on sub-samples; short paths mean anomalies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/base/rng.hpp"

namespace velmoran {

// The expected path length of an unsuccessful search among m rows, c(m): the
// normaliser of the scores and the path added at a leaf holding m rows.
double average_path_length(double m);

// One node of an isolation tree, stored in its tree's node array (the root
// first). A leaf's children both point back at itself, so that every row can
// take the same number of steps down a tree.
struct IsolationNode {
    double split_value = 0.0;  // x[split_feature] < split_value goes left
    std::size_t split_feature = 0;
    std::array<std::uint32_t, 2> children{};  // left, right
    std::uint32_t size = 0;                   // sub-sample rows that reached the node
    bool is_leaf = true;
    double path = 0.0;  // leaf: its depth plus c(size) (c taken as 0 below 2 rows)
};

struct IsolationTree {
    std::vector<IsolationNode> nodes;
    std::size_t height = 0;           // depth of the deepest leaf
    std::size_t features_needed = 0;  // one more than the largest split feature, 0 without splits

    // Grows a tree over `rows` (reordered in place) with draws from `rng`: the
    // whole left subtree takes its draws before the right one.
    static IsolationTree build(MatrixView<double> X, std::span<std::size_t> rows, std::size_t height_limit,
                               SeededRng& rng);

    // Edges from the root to row i's leaf, plus the leaf's c(size).
    double path_length(MatrixView<double> X, std::size_t i) const;
    // Adds the path length of each row in [start, stop) to sums[row - start].
    void add_path_lengths(MatrixView<double> X, std::size_t start, std::size_t stop, double* sums) const;
};

struct IsolationForest {
    std::optional<std::uint64_t> random_state;  // absent: 42
    std::vector<IsolationTree> trees;
    std::size_t n_estimators = 100;
    std::size_t max_samples = 256;
    double contamination = 0.1;
    double threshold_ = 0.0;  // the highest training score left unflagged; predict flags rows above it
    // c(sub-sample size) of the fit, which its threshold was found with.
    double normaliser_ = 0.0;
    std::size_t n_features_ = 0;  // the fit's width, which predict asks of X

    Status fit(MatrixView<double> X);
    Result<Array1<std::int64_t>> predict(MatrixView<double> X) const;
    Result<Array1<std::int64_t>> fit_predict(MatrixView<double> X);
};

// One anomaly score per row: 2 ^ (-(mean path length over the trees) / normaliser).
std::vector<double> compute_scores(std::span<const IsolationTree> trees, MatrixView<double> X, double normaliser);

}  // namespace velmoran
