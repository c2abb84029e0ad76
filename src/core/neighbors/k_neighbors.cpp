/*
 * Answers nearest-neighbour queries and builds classifier and regressor predictions on top of
 * them. NeighborSearch keeps the training rows either as a KD-tree or as row blocks, chosen by
 * store, which clears the other form. Queries are cut into tiles of up to 32 rows, each copied
 * row-major and handled by a task of the worker pool. Distances stay squared until reported or
 * weighted. Each estimator's fit runs check_fit, builds its label or target table, and only then
 * stores, while each prediction runs check_predict and writes every query row into its own output
 * slot.
 */
#include "core/neighbors/k_neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"

namespace velmoran {
namespace {

// Query rows searched together: one row-major copy of them, and for brute force
// one pass over the training rows for the whole tile.
constexpr std::size_t tile_rows = 32;

// A view over a contiguous row-major buffer: the row stride is the column count and the column
// stride is 1.
MatrixView<double> view_of_rows(const std::vector<double>& data, std::size_t rows, std::size_t cols) {
    return {data.data(), rows, cols, std::ptrdiff_t(cols), 1};
}

}  // namespace

Result<Algorithm> parse_algorithm(std::string_view text) {
    // Only two search forms exist, so "auto" means brute force and "ball_tree" also builds a
    // KD-tree.
    if (text == "auto" || text == "brute") return Algorithm::brute;
    if (text == "kd_tree" || text == "ball_tree") return Algorithm::kd_tree;
    return fail(format("Unknown algorithm: '{}'. Use 'brute', 'kd_tree', 'ball_tree', or 'auto'.", text));
}

Result<WeightType> parse_weight_type(std::string_view text) {
    if (text == "uniform") return WeightType::uniform;
    if (text == "distance") return WeightType::distance;
    return fail(format("Unknown weight type: '{}'. Use 'uniform' or 'distance'.", text));
}

// Takes a squared distance. For example, a squared distance of 4 gives weight 0.5, while near-zero
// distances are capped at 1e15 rather than divided by.
double neighbor_weight(WeightType weights, double squared_distance) {
    if (weights == WeightType::uniform) return 1.0;
    const double s = std::sqrt(squared_distance);
    return s < 1e-15 ? 1e15 : 1.0 / s;
}

// ---- NeighborSearch ----

Status NeighborSearch::check_fit(MatrixView<double> X, std::size_t targets) const {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    // The training copy and a label and a tree slot per row.
    require_memory({bytes_for<double>(X.rows, X.cols), bytes_for<std::size_t>(X.rows, 2)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    if (targets != X.rows) return fail(format("X has {} samples but y has {} labels", X.rows, targets));
    // A neighbour count of zero passes here and is refused at prediction time instead, since
    // kneighbors can be called with its own count.
    if (X.rows < n_neighbors) return fail(format("n_neighbors={} is greater than n_samples={}", n_neighbors, X.rows));
    return {};
}

// Resetting the other form matters because n_samples and n_features read blocks whenever it is
// set.
void NeighborSearch::store(MatrixView<double> X) {
    if (algorithm == Algorithm::kd_tree) {
        tree = KDTree::build(Array2<double>({X.rows, X.cols}, row_major_copy(X)));
        blocks.reset();
    } else {
        blocks = RowBlocks(X);
        tree.reset();
    }
}

Status NeighborSearch::check_query(MatrixView<double> X) const {
    // This must run first: n_features dereferences the tree when there are no blocks, which is
    // only valid once fitted.
    VM_TRY(check_fitted(fitted(), owner));
    // Every query gives at least one value per row.
    require_memory({bytes_for<double>(X.rows, 1)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(check_feature_count(n_features(), X.cols));
    return {};
}

Status NeighborSearch::check_predict(MatrixView<double> X) const {
    VM_TRY(check_query(X));
    if (n_neighbors == 0) return fail("n_neighbors must be greater than 0");
    return {};
}

void NeighborSearch::for_each_tile(MatrixView<double> X,
                                   function_ref<void(std::size_t, MatrixView<double>)> visit) const {
    // Rounds up. For example, 70 rows make 3 tiles of 32, 32 and 6 rows.
    const std::size_t tiles = (X.rows + tile_rows - 1) / tile_rows;
    parallel_for(0, tiles, [&](std::size_t first_tile, std::size_t last_tile) {
        // One buffer per task range, reused for every tile in that range.
        std::vector<double> queries;
        for (std::size_t t = first_tile; t < last_tile; ++t) {
            const std::size_t lo = t * tile_rows, hi = std::min(X.rows, lo + tile_rows);
            // Points at X's row lo with X's own strides; nothing is copied until the next line.
            const MatrixView<double> tile{&X(lo, 0), hi - lo, X.cols, X.row_stride, X.col_stride};
            queries = row_major_copy(tile);
            visit(lo, view_of_rows(queries, hi - lo, X.cols));
        }
    });
}

void NeighborSearch::for_each_query(MatrixView<double> X, std::size_t k,
                                    function_ref<void(std::size_t, std::span<const Neighbor>)> visit) const {
    for_each_tile(X, [&](std::size_t lo, MatrixView<double> rows) {
        if (tree) {
            for (std::size_t i = 0; i < rows.rows; ++i) visit(lo + i, tree->k_nearest(&rows(i, 0), k));
            return;
        }
        // Brute force searches the whole tile in one pass; row i's neighbours are entries i*k
        // through i*k+k-1.
        std::vector<Neighbor> lists(rows.rows * k);
        k_nearest_exhaustive(rows, *blocks, k, lists);
        for (std::size_t i = 0; i < rows.rows; ++i) visit(lo + i, std::span<const Neighbor>(lists).subspan(i * k, k));
    });
}

Result<KNeighbors> NeighborSearch::kneighbors(MatrixView<double> X, std::optional<std::size_t> n) const {
    VM_TRY(check_query(X));
    const std::size_t k = n.value_or(n_neighbors);
    if (k == 0) return fail("n_neighbors must be greater than 0");
    // This guarantees every list has k entries, which the loop below reads unchecked.
    if (n_samples() < k) return fail(format("n_neighbors={} is greater than n_samples={}", k, n_samples()));
    KNeighbors result{Array2<double>({X.rows, k}), Array2<std::uint64_t>({X.rows, k})};
    for_each_query(X, k, [&](std::size_t row, std::span<const Neighbor> list) {
        for (std::size_t j = 0; j < k; ++j) {
            result.distances.data[row * k + j] = std::sqrt(list[j].distance);
            result.indices.data[row * k + j] = list[j].index;
        }
    });
    return result;
}

Result<RadiusNeighbors> NeighborSearch::radius_neighbors(MatrixView<double> X, double radius) const {
    VM_TRY(check_query(X));
    // The negated test refuses NaN as well as negative radii. Comparing squared distances against
    // r2 avoids a square root per training row.
    if (!(radius >= 0)) return fail(format("radius must be at least 0, got {}", radius));
    const double r2 = radius * radius;
    RadiusNeighbors result;
    // The outer vectors are sized before the tasks start, so each task only writes the inner
    // vectors of its own rows.
    result.distances.resize(X.rows);
    result.indices.resize(X.rows);
    for_each_tile(X, [&](std::size_t lo, MatrixView<double> rows) {
        std::vector<NeighborList> kept(rows.rows);
        if (blocks) {
            within_exhaustive(rows, *blocks, r2, kept);
        } else {
            for (std::size_t i = 0; i < rows.rows; ++i) tree->within(&rows(i, 0), r2, kept[i]);
        }
        for (std::size_t i = 0; i < rows.rows; ++i) {
            // Equal distances in ascending row order, whichever search found them.
            NeighborList& list = kept[i];
            std::sort(list.begin(), list.end(), closer);
            std::vector<double>& distances = result.distances[lo + i];
            std::vector<std::uint64_t>& indices = result.indices[lo + i];
            distances.resize(list.size());
            indices.resize(list.size());
            for (std::size_t j = 0; j < list.size(); ++j) {
                distances[j] = std::sqrt(list[j].distance);
                indices[j] = list[j].index;
            }
        }
    });
    return result;
}

// ---- KNeighborsClassifier ----

Status KNeighborsClassifier::fit(MatrixView<double> X, VectorView<std::int64_t> y) {
    VM_TRY(search.check_fit(X, y.size));
    std::vector<std::int64_t> distinct;
    std::vector<std::size_t> positions(y.size);
    // Reading y[0] is valid because check_fit has already required at least one row and as many
    // labels as rows.
    std::int64_t low = y[0], high = y[0];
    for (std::size_t i = 1; i < y.size; ++i) {
        low = std::min(low, y[i]);
        high = std::max(high, y[i]);
    }
    // Labels spanning a short range are marked in a table of the range; others are sorted.
    const std::uint64_t span = std::uint64_t(high) - std::uint64_t(low);
    // Subtracting in uint64 gives the true gap even across the whole int64 range. For example,
    // labels -3 and 5 give span 8, so a table of 9 slots.
    if (span < 4 * std::uint64_t(y.size) + 4096) {
        constexpr std::size_t absent = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> slot(span + 1, absent);
        for (std::size_t i = 0; i < y.size; ++i) slot[std::uint64_t(y[i]) - std::uint64_t(low)] = 0;
        // Walking the table in ascending order hands out positions in ascending label order,
        // matching the sorted branch.
        for (std::uint64_t v = 0; v <= span; ++v) {
            if (slot[v] == absent) continue;
            slot[v] = distinct.size();
            distinct.push_back(std::int64_t(std::uint64_t(low) + v));
        }
        for (std::size_t i = 0; i < y.size; ++i) positions[i] = slot[std::uint64_t(y[i]) - std::uint64_t(low)];
    } else {
        distinct.resize(y.size);
        for (std::size_t i = 0; i < y.size; ++i) distinct[i] = y[i];
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (std::size_t i = 0; i < y.size; ++i)
            positions[i] = std::size_t(std::lower_bound(distinct.begin(), distinct.end(), y[i]) - distinct.begin());
    }
    // The model's fields change only after every check has passed, so a failed fit leaves the
    // earlier fit in place.
    search.store(X);
    classes = std::move(distinct);
    train_class = std::move(positions);
    return {};
}

Result<Array1<std::int64_t>> KNeighborsClassifier::predict(MatrixView<double> X) const {
    VM_TRY(search.check_predict(X));
    Array1<std::int64_t> labels({X.rows});
    search.for_each_query(X, search.n_neighbors, [&](std::size_t row, std::span<const Neighbor> list) {
        // Each label's weights summed in neighbour order; the largest sum wins,
        // ties going to the smallest label.
        std::vector<std::pair<std::size_t, double>> votes(list.size());
        for (std::size_t j = 0; j < list.size(); ++j)
            votes[j] = {train_class[list[j].index], neighbor_weight(search.weights, list[j].distance)};
        // Grouping by class position keeps neighbour order within each group, so each sum is added
        // up in neighbour order.
        std::stable_sort(votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t best = votes[0].first;
        // Every weight is positive, so the first class's sum always beats -1.
        double best_sum = -1.0;
        for (std::size_t j = 0; j < votes.size();) {
            const std::size_t label = votes[j].first;
            double sum = 0.0;
            for (; j < votes.size() && votes[j].first == label; ++j) sum += votes[j].second;
            // The strict comparison keeps the earlier, smaller position on a tie, and positions
            // follow ascending labels. For example, uniform votes for positions 2,0,2,0 give two
            // sums of 2, and position 0 wins.
            if (sum > best_sum) {
                best = label;
                best_sum = sum;
            }
        }
        labels.data[row] = classes[best];
    });
    return labels;
}

Result<Array2<double>> KNeighborsClassifier::predict_proba(MatrixView<double> X) const {
    VM_TRY(search.check_predict(X));
    const std::size_t n_classes = classes.size();
    Array2<double> proba({X.rows, n_classes}, 0.0);
    search.for_each_query(X, search.n_neighbors, [&](std::size_t row, std::span<const Neighbor> list) {
        // Columns follow the ascending classes. For example, with distance weights, a class-0
        // neighbour at distance 1 and a class-1 neighbour at distance 2 give weights 1 and 0.5, so
        // probabilities 2/3 and 1/3.
        double* out = &proba.data[row * n_classes];
        double total = 0.0;
        for (const Neighbor& n : list) {
            const double w = neighbor_weight(search.weights, n.distance);
            out[train_class[n.index]] += w;
            total += w;
        }
        if (total > 0)
            for (std::size_t c = 0; c < n_classes; ++c) out[c] /= total;
    });
    return proba;
}

// ---- KNeighborsRegressor ----

Status KNeighborsRegressor::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(search.check_fit(X, y.size));
    // A NaN or infinite target would be averaged into every prediction it neighbours.
    VM_TRY(check_finite_target(y));
    std::vector<double> targets = contiguous_copy(y);
    search.store(X);
    train_y = std::move(targets);
    return {};
}

Result<Array1<double>> KNeighborsRegressor::predict(MatrixView<double> X) const {
    VM_TRY(search.check_predict(X));
    Array1<double> values({X.rows});
    search.for_each_query(X, search.n_neighbors, [&](std::size_t row, std::span<const Neighbor> list) {
        double weight_sum = 0.0, weighted = 0.0;
        for (const Neighbor& n : list) {
            const double w = neighbor_weight(search.weights, n.distance);
            weight_sum += w;
            weighted += w * train_y[n.index];
        }
        // A weighted mean of the neighbours' targets. For example, uniform weights over targets 1,
        // 2 and 6 give 3.
        values.data[row] = weight_sum > 0 ? weighted / weight_sum : 0.0;
    });
    return values;
}

}  // namespace velmoran
