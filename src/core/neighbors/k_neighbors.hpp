// k-nearest-neighbour classification and regression, by brute force or over a
// KD-tree, and the neighbour queries both estimators answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/function_ref.hpp"
#include "core/base/result.hpp"
#include "core/neighbors/kd_tree.hpp"
#include "core/neighbors/neighbor_list.hpp"

namespace velmoran {

enum class Algorithm { brute, kd_tree };
enum class WeightType { uniform, distance };

// "auto" and "brute" search by brute force; "kd_tree" and "ball_tree" build a KD-tree.
Result<Algorithm> parse_algorithm(std::string_view text);
Result<WeightType> parse_weight_type(std::string_view text);

// 1, or the inverse distance (1e15 for a distance below 1e-15).
double neighbor_weight(WeightType weights, double squared_distance);

// kneighbors: Euclidean distances and training-row indices, one row per query.
struct KNeighbors {
    Array2<double> distances;
    Array2<std::uint64_t> indices;
};

// radius_neighbors: per query, the rows within the radius, nearest first.
struct RadiusNeighbors {
    std::vector<std::vector<double>> distances;
    std::vector<std::vector<std::uint64_t>> indices;
};

// What both estimators share: the settings, the training rows and the searches
// over them.
struct NeighborSearch {
    std::size_t n_neighbors = 5;
    WeightType weights = WeightType::uniform;
    Algorithm algorithm = Algorithm::brute;
    const char* owner = "";  // the estimator's class name, for messages
    // The training rows, held once: in the tree's nodes, or with brute force laid
    // out in row blocks.
    std::optional<KDTree> tree{};       // only with Algorithm::kd_tree
    std::optional<RowBlocks> blocks{};  // only with Algorithm::brute

    bool fitted() const { return tree || blocks; }
    std::size_t n_samples() const { return blocks ? blocks->rows() : tree->rows(); }
    std::size_t n_features() const { return blocks ? blocks->cols() : tree->cols(); }

    Status check_fit(MatrixView<double> X, std::size_t targets) const;
    // Replaces the training rows (and the tree) by copies of X.
    void store(MatrixView<double> X);
    // Fitted, finite, as wide as the training rows.
    Status check_query(MatrixView<double> X) const;
    // As check_query, and a neighbour count of at least 1 for a prediction.
    Status check_predict(MatrixView<double> X) const;

    // Calls visit(first_row, rows) with row-major copies of X's rows in tiles,
    // each tile from one task of the worker pool.
    void for_each_tile(MatrixView<double> X, function_ref<void(std::size_t, MatrixView<double>)> visit) const;
    // Calls visit(row, neighbours) with the k nearest training rows of every row
    // of X, on the worker pool (each row from one task).
    void for_each_query(MatrixView<double> X, std::size_t k,
                        function_ref<void(std::size_t, std::span<const Neighbor>)> visit) const;

    Result<KNeighbors> kneighbors(MatrixView<double> X, std::optional<std::size_t> k) const;
    Result<RadiusNeighbors> radius_neighbors(MatrixView<double> X, double radius) const;
};

struct KNeighborsClassifier {
    NeighborSearch search{.owner = "KNeighborsClassifier"};
    std::vector<std::int64_t> classes;     // ascending, distinct
    std::vector<std::size_t> train_class;  // position in `classes` of each training row's label

    Status fit(MatrixView<double> X, VectorView<std::int64_t> y);
    Result<Array1<std::int64_t>> predict(MatrixView<double> X) const;
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
};

struct KNeighborsRegressor {
    NeighborSearch search{.owner = "KNeighborsRegressor"};
    std::vector<double> train_y;

    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
};

// A new, unfitted estimator of either kind.
template <class Model>
Model make_k_neighbors(std::size_t n_neighbors, WeightType weights, Algorithm algorithm) {
    Model model;
    model.search.n_neighbors = n_neighbors;
    model.search.weights = weights;
    model.search.algorithm = algorithm;
    return model;
}

}  // namespace velmoran
