// Isolation forest: anomaly scores from the average path length of random
// isolation trees grown on sub-samples; short paths mean anomalies.
#pragma once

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

// One node of an isolation tree, stored in its tree's node array. An internal
// node's children sit next to each other at `left` and `left + 1`; a leaf has
// `left` 0 (the root is never a child).
struct IsolationNode {
    double split_value = 0.0;        // x[split_feature] < split_value goes left
    std::size_t split_feature = 0;
    std::uint32_t left = 0;
    std::uint32_t size = 0;          // sub-sample rows that reached the node
    double leaf_path = 0.0;          // what a leaf adds to the depth: c(size), 0 below 2 rows
};

struct IsolationTree {
    std::vector<IsolationNode> nodes;  // the root first

    // Grows a tree over `rows` (reordered in place) with draws from `rng`: the
    // whole left subtree takes its draws before the right one.
    static IsolationTree build(MatrixView<double> X, std::span<std::size_t> rows, std::size_t height_limit,
                               SeededRng& rng);

    // Edges from the root to row i's leaf, plus the leaf's c(size).
    double path_length(MatrixView<double> X, std::size_t i) const;
};

struct IsolationForest {
    std::optional<std::uint64_t> random_state;  // absent: 42
    std::vector<IsolationTree> trees;
    std::size_t n_estimators = 100;
    std::size_t max_samples = 256;
    double contamination = 0.1;
    double threshold_ = 0.0;

    Status fit(MatrixView<double> X);
    Result<Array1<std::int64_t>> predict(MatrixView<double> X) const;
    Result<Array1<std::int64_t>> fit_predict(MatrixView<double> X);
};

// One anomaly score per row: 2 ^ (-(mean path length over the trees) / normaliser).
std::vector<double> compute_scores(std::span<const IsolationTree> trees, MatrixView<double> X, double normaliser);

}  // namespace velmoran
