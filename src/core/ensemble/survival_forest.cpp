#include "core/ensemble/survival_forest.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/rng.hpp"
#include "core/base/validate.hpp"
#include "core/ensemble/log_rank.hpp"
#include "core/tree/split_point.hpp"

namespace velmoran {
namespace {

struct Split {
    double score = -1.0;
    double threshold = 0.0;
    std::size_t feature = 0;
};

// A row of a node in the split walk: its value in the feature and its place
// among the node's event times.
struct WalkEntry {
    double value;
    std::size_t rank;
    bool event;
};

// The best split point of one feature, kept only when its log-rank score
// beats `best`.
void search_feature(std::vector<WalkEntry>& entries, std::size_t feature, std::size_t min_samples, LogRankWalk& walk,
                    Split& best) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const WalkEntry& a, const WalkEntry& b) { return a.value < b.value; });
    const std::size_t N = entries.size();
    walk.restart();
    for (std::size_t k = 0; k + 1 < N; ++k) {
        walk.move_left(entries[k].rank, entries[k].event);
        if (inseparable(entries[k].value, entries[k + 1].value)) continue;
        const std::size_t n_left = k + 1, n_right = N - k - 1;
        if (n_left < min_samples || n_right < min_samples) continue;
        const double score = walk.score();
        if (score > best.score) best = {score, split_point(entries[k].value, entries[k + 1].value), feature};
    }
}

// The node's values, in node order.
std::vector<double> at_positions(std::span<const double> values, std::span<const std::size_t> positions) {
    std::vector<double> out(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) out[i] = values[positions[i]];
    return out;
}

// Row i of the bootstrap matrix.
const double* row_of(const Array2<double>& X, std::size_t i) { return X.data.data() + i * X.shape[1]; }

// A NaN has no place in the split order, so the trees learn no side for it:
// fit and prediction both refuse it.
Status refuse_nan(MatrixView<double> X) {
    require_holdable(X.rows, X.cols);
    if (any_nan(X)) return fail("Input contains NaN");
    return {};
}

// A time is how long a row was followed, 0 included (an event on the first
// day); an event value is compared with 0.5. Anything else would drop rows
// from every risk set without a word.
Status check_times_and_events(VectorView<double> times, VectorView<double> events) {
    for (std::size_t i = 0; i < times.size; ++i)
        if (!(times[i] >= 0.0) || std::isinf(times[i]))
            return fail(format("times must be finite and not negative: row {} has {}", i, times[i]));
    for (std::size_t i = 0; i < events.size; ++i)
        if (!std::isfinite(events[i])) return fail(format("events must be finite: row {} has {}", i, events[i]));
    return {};
}

}  // namespace

SurvivalNode SurvivalNode::leaf(std::span<const double> times, std::span<const double> events) {
    SurvivalNode node;
    node.n_samples = times.size();
    double H = 0.0;
    for_each_risk_set(times, events, [&](double time, std::size_t deaths, std::size_t at_risk, auto) {
        H = static_cast<double>(deaths) / static_cast<double>(at_risk) + H;
        node.unique_times.push_back(time);
        node.cumulative_hazard.push_back(H);
        node.survival.push_back(std::exp(-H));
    });
    return node;
}

const SurvivalNode& SurvivalNode::leaf_for(VectorView<double> row) const {
    const SurvivalNode* node = this;
    while (!node->is_leaf) {
        if (node->feature >= row.size) index_fault(node->feature, row.size);
        node = node->threshold >= row[node->feature] ? node->left.get() : node->right.get();
    }
    return *node;
}

void SurvivalNode::add_survival(std::span<const double> queries, std::span<const std::size_t> slots,
                                std::span<double> sums) const {
    // `passed` marks the grid times not after the query; a NaN passes none, and
    // the NaNs come first. A leaf may hold thousands of grid times, so each
    // query searches the rest rather than stepping through it.
    auto passed = unique_times.begin();
    for (std::size_t k = 0; k < queries.size(); ++k) {
        const double q = queries[k];
        passed = std::partition_point(passed, unique_times.end(), [q](double g) { return q >= g; });
        const auto j = static_cast<std::size_t>(passed - unique_times.begin());
        sums[slots[k]] += j > 0 ? survival[j - 1] : 1.0;
    }
}

// Depth is bounded by max_depth (10), so the recursion stays shallow.
std::unique_ptr<SurvivalNode> SurvivalTree::build_tree(const Array2<double>& X, std::span<const double> times,
                                                       std::span<const double> events,
                                                       std::span<const std::size_t> positions, std::size_t min_samples,
                                                       std::size_t max_depth, std::size_t depth) {
    const std::size_t N = positions.size();
    const std::size_t cols = X.shape[1];
    Split best;
    if (N > min_samples && depth < max_depth) {
        const EventTimes event_times(at_positions(times, positions), at_positions(events, positions));
        LogRankWalk walk(event_times);
        std::vector<WalkEntry> entries(N);
        for (std::size_t f = 0; f < cols; ++f) {
            for (std::size_t i = 0; i < N; ++i)
                entries[i] = {row_of(X, positions[i])[f], event_times.rank[i], event_times.event[i] != 0};
            search_feature(entries, f, min_samples, walk, best);
        }
    }
    if (best.score < 0.0)
        return std::make_unique<SurvivalNode>(
            SurvivalNode::leaf(at_positions(times, positions), at_positions(events, positions)));

    std::vector<std::size_t> left, right;
    for (std::size_t p : positions) (best.threshold >= row_of(X, p)[best.feature] ? left : right).push_back(p);
    auto node = std::make_unique<SurvivalNode>();
    node->feature = best.feature;
    node->threshold = best.threshold;
    node->n_samples = N;
    node->is_leaf = false;
    node->left = build_tree(X, times, events, left, min_samples, max_depth, depth + 1);
    node->right = build_tree(X, times, events, right, min_samples, max_depth, depth + 1);
    return node;
}

Status SurvivalForest::fit(MatrixView<double> X, VectorView<double> times, VectorView<double> events) {
    VM_TRY(check_sample_count(X.rows, times.size, "times"));
    VM_TRY(check_sample_count(X.rows, events.size, "events"));
    VM_TRY(check_not_empty(X));
    // A tree's sample of X, and per row its time, event, draw and position;
    // the root's split walk: per row its entry, rank and event, and per event
    // time three sums and two tree cells.
    require_memory({bytes_for<double>(X.rows, X.cols), bytes_for<double>(X.rows, 4), bytes_for<double>(X.rows, 11)});
    VM_TRY(refuse_nan(X));
    VM_TRY(check_times_and_events(times, events));
    ThreadRng& rng = thread_rng();
    const std::size_t n = X.rows, cols = X.cols;
    std::vector<std::size_t> positions(n);
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    Array2<double> sample_X({n, cols});
    std::vector<double> sample_times(n), sample_events(n);
    std::vector<std::size_t> drawn(n);

    // The new trees replace the old ones only once all are grown.
    std::vector<SurvivalTree> forest;
    forest.reserve(n_estimators);  // a count no memory holds fails here, before any tree
    for (std::size_t t = 0; t < n_estimators; ++t) {
        for (std::size_t& index : drawn) index = static_cast<std::size_t>(rng.bounded_u64(n));
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t index = drawn[i];
            for (std::size_t j = 0; j < cols; ++j) sample_X.data[i * cols + j] = X(index, j);
            sample_times[i] = times[index];
            sample_events[i] = events[index];
        }
        SurvivalTree tree;
        tree.min_samples = min_samples;
        tree.max_depth = max_depth;
        tree.root =
            SurvivalTree::build_tree(sample_X, sample_times, sample_events, positions, min_samples, max_depth, 0);
        forest.push_back(std::move(tree));
    }
    trees = std::move(forest);
    n_features = X.cols;
    is_fitted = true;
    return {};
}

Result<Array2<double>> SurvivalForest::predict_survival_function(MatrixView<double> X,
                                                                 VectorView<double> times_to_predict) const {
    VM_TRY(check_fitted_as(is_fitted, "Not fitted"));
    VM_TRY(check_fitted_as(!trees.empty(), "Model is not fitted"));
    VM_TRY(check_feature_count(n_features, X.cols));
    VM_TRY(refuse_nan(X));
    // Each query is looked up on its own; taking them in ascending order lets
    // each search in a leaf start where the previous one stopped.
    const std::size_t Q = times_to_predict.size;
    std::vector<std::size_t> slots(Q);
    std::iota(slots.begin(), slots.end(), std::size_t{0});
    std::stable_sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) {
        const double x = times_to_predict[a], y = times_to_predict[b];
        return std::isnan(x) ? !std::isnan(y) : x < y;
    });
    std::vector<double> queries(Q);
    for (std::size_t k = 0; k < Q; ++k) queries[k] = times_to_predict[slots[k]];
    Array2<double> result({X.rows, Q}, 0.0);
    const auto divisor = static_cast<double>(n_estimators);
    std::vector<double> sums(Q);
    for (std::size_t r = 0; r < X.rows; ++r) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (const SurvivalTree& tree : trees) {
            const SurvivalNode& leaf = tree.root->leaf_for(X.row(r));
            leaf.add_survival(queries, slots, sums);
        }
        for (std::size_t q = 0; q < Q; ++q) result.data[r * Q + q] = sums[q] / divisor;
    }
    return result;
}

}  // namespace velmoran
