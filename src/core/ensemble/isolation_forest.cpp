#include "core/ensemble/isolation_forest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/base/fault.hpp"
#include "core/base/float_order.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/validate.hpp"

namespace velmoran {
namespace {

// Rows scored together against one tree after another: the block's rows stay
// in cache while each small tree is walked by all of them.
constexpr std::size_t score_block_rows = 256;

class TreeGrower {
public:
    TreeGrower(MatrixView<double> X, std::size_t height_limit, SeededRng& rng)
        : X_(X), height_limit_(height_limit), rng_(rng) {}

    // Grows the subtree at `node` (already in the array) over `rows`. The depth
    // never exceeds the height limit, ceil(log2(256)) = 8, so recursion is shallow.
    void grow(std::uint32_t node, std::span<std::size_t> rows, std::size_t depth) {
        const std::size_t L = rows.size();
        if (L < 2 || depth >= height_limit_) return make_leaf(node, L, depth);
        if (X_.cols == 0) fault("cannot sample empty range");
        const auto feature = static_cast<std::size_t>(rng_.bounded_u64(X_.cols));
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        for (std::size_t r : rows) {
            const double x = X_(r, feature);
            if (x > hi) hi = x;
            if (x < lo) lo = x;
        }
        // A flat column ends the branch; the feature draw has still been taken.
        if (std::abs(hi - lo) < 1e-15) return make_leaf(node, L, depth);
        const double split = rng_.unit_f64() * (hi - lo) + lo;
        const std::size_t n_left = stable_partition(rows, feature, split);
        if (n_left == 0 || n_left == L) return make_leaf(node, L, depth);

        const auto left = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.resize(tree.nodes.size() + 2);
        IsolationNode& n = tree.nodes[node];
        n.split_value = split;
        n.split_feature = feature;
        n.children = {left, left + 1};
        n.size = static_cast<std::uint32_t>(L);
        n.is_leaf = false;
        tree.features_needed = std::max(tree.features_needed, feature + 1);
        grow(left, rows.first(n_left), depth + 1);
        grow(left + 1, rows.subspan(n_left), depth + 1);
    }

    IsolationTree tree;

private:
    void make_leaf(std::uint32_t node, std::size_t L, std::size_t depth) {
        IsolationNode& n = tree.nodes[node];
        n.children = {node, node};
        n.size = static_cast<std::uint32_t>(L);
        const double h = static_cast<double>(depth);
        n.path = L < 2 ? h : h + average_path_length(static_cast<double>(L));
        tree.height = std::max(tree.height, depth);
    }

    // Rows below `split` first, each side in its original order; returns the left count.
    std::size_t stable_partition(std::span<std::size_t> rows, std::size_t feature, double split) {
        right_.clear();
        std::size_t n_left = 0;
        for (std::size_t r : rows) {
            if (X_(r, feature) < split) rows[n_left++] = r;
            else right_.push_back(r);
        }
        std::copy(right_.begin(), right_.end(), rows.begin() + static_cast<std::ptrdiff_t>(n_left));
        return n_left;
    }

    MatrixView<double> X_;
    std::size_t height_limit_;
    SeededRng& rng_;
    std::vector<std::size_t> right_;
};

// ceil(n * contamination), saturated to [0, max] (NaN gives 0), then kept within [1, n].
std::size_t contamination_count(std::size_t n, double contamination) {
    const double wanted = std::ceil(static_cast<double>(n) * contamination);
    std::size_t k = 0;
    if (wanted >= 0x1p64) k = std::numeric_limits<std::size_t>::max();
    else if (wanted > 0.0) k = static_cast<std::size_t>(wanted);
    return std::clamp<std::size_t>(k, 1, n);
}

// The threshold that flags the k rows with the highest scores: the highest
// score left unflagged, so that a row is flagged when it scores above it. Rows
// tied with the k-th highest score are flagged together when they all fit in k,
// else none of them is. Scores are NaN only after a fit on one row, which flags nothing.
double flag_threshold(std::vector<double> scores, std::size_t k) {
    auto higher = [](double a, double b) { return nan_last_less(-a, -b); };  // NaN last
    const auto kth = scores.begin() + static_cast<std::ptrdiff_t>(k - 1);
    std::nth_element(scores.begin(), kth, scores.end(), higher);
    const double last = *kth;
    if (k == scores.size()) return std::isnan(last) ? last : -std::numeric_limits<double>::infinity();
    const double next = *std::min_element(kth + 1, scores.end(), higher);
    return higher(last, next) ? next : last;
}

}  // namespace

double average_path_length(double m) {
    if (m < 2.0) return 0.0;
    const double d = m - 1.0;
    const double a = (std::log(d) + 0.5772156649) * 2.0;
    const double b = (d + d) / m;
    return a - b;
}

IsolationTree IsolationTree::build(MatrixView<double> X, std::span<std::size_t> rows, std::size_t height_limit,
                                   SeededRng& rng) {
    TreeGrower grower(X, height_limit, rng);
    grower.tree.nodes.resize(1);
    grower.grow(0, rows, 0);
    return std::move(grower.tree);
}

double IsolationTree::path_length(MatrixView<double> X, std::size_t i) const {
    const IsolationNode* n = nodes.data();
    while (!n->is_leaf) {
        if (n->split_feature >= X.cols) index_fault(n->split_feature, X.cols);
        n = nodes.data() + n->children[n->split_value > X(i, n->split_feature) ? 0 : 1];
    }
    return n->path;
}

void IsolationTree::add_path_lengths(MatrixView<double> X, std::size_t start, std::size_t stop, double* sums) const {
    // A row lacking a split column faults only if it reaches that split.
    if (features_needed > X.cols) {
        for (std::size_t i = start; i < stop; ++i) sums[i - start] += path_length(X, i);
        return;
    }
    // Every row takes `height` steps (leaves loop on themselves), several rows at
    // once so that their independent loads overlap.
    constexpr std::size_t lanes = 8;
    const IsolationNode* tree = nodes.data();
    auto walk = [&](std::size_t first, auto lane_count) {
        constexpr std::size_t width = decltype(lane_count)::value;
        std::array<std::uint32_t, width> at{};
        std::array<const double*, width> row;
        for (std::size_t r = 0; r < width; ++r) row[r] = X.data + static_cast<std::ptrdiff_t>(first + r) * X.row_stride;
        for (std::size_t level = 0; level < height; ++level)
            for (std::size_t r = 0; r < width; ++r) {
                const IsolationNode& n = tree[at[r]];
                const double x = row[r][static_cast<std::ptrdiff_t>(n.split_feature) * X.col_stride];
                at[r] = n.children[n.split_value > x ? 0 : 1];
            }
        for (std::size_t r = 0; r < width; ++r) sums[first + r - start] += tree[at[r]].path;
    };
    std::size_t i = start;
    for (; i + lanes <= stop; i += lanes) walk(i, std::integral_constant<std::size_t, lanes>{});
    for (; i < stop; ++i) walk(i, std::integral_constant<std::size_t, 1>{});
}

std::vector<double> compute_scores(std::span<const IsolationTree> trees, MatrixView<double> X, double normaliser) {
    const std::size_t n = X.rows;
    std::vector<double> sums(n, -0.0);
    // Each row still adds its path lengths in tree order.
    for (std::size_t start = 0; start < n; start += score_block_rows) {
        const std::size_t stop = std::min(n, start + score_block_rows);
        for (const IsolationTree& tree : trees) tree.add_path_lengths(X, start, stop, sums.data() + start);
    }
    const auto T = static_cast<double>(trees.size());
    for (double& s : sums) s = std::pow(2.0, ((-s) / T) / normaliser);
    return sums;
}

Status IsolationForest::fit(MatrixView<double> X) {
    require_memory({bytes_for<std::size_t>(X.rows, 2)});  // the row order and the scores
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    const std::size_t n = X.rows;
    if (n == 0) return fail("Input array is empty");
    if (X.cols == 0) return fail("Cannot fit on data without features");
    const std::size_t psi = std::min(n, max_samples);
    const auto height_limit = static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(psi))));
    const std::uint64_t base_seed = random_state.value_or(42);

    // The new forest and threshold are built apart and replace the old ones together.
    std::vector<IsolationTree> forest;
    forest.reserve(n_estimators);  // a count no memory holds fails here, before any tree
    std::vector<std::size_t> rows(n);
    for (std::size_t i = 0; i < n_estimators; ++i) {
        SeededRng rng = SeededRng::from_seed(SeededRng::member_seed(base_seed, i));
        std::iota(rows.begin(), rows.end(), std::size_t{0});
        if (psi < n) rng.shuffle(std::span(rows));
        forest.push_back(IsolationTree::build(X, std::span(rows).first(psi), height_limit, rng));
    }

    const double normaliser = average_path_length(static_cast<double>(psi));
    const double threshold =
        flag_threshold(compute_scores(forest, X, normaliser), contamination_count(n, contamination));
    trees = std::move(forest);
    threshold_ = threshold;
    normaliser_ = normaliser;
    n_features_ = X.cols;
    return {};
}

Result<Array1<std::int64_t>> IsolationForest::predict(MatrixView<double> X) const {
    require_memory({bytes_for<double>(X.rows, 2)});  // the scores and the labels
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(check_fitted_as(!trees.empty(), "IsolationForest is not fitted"));
    VM_TRY(check_feature_count(n_features_, X.cols));
    // Scored as the fit scored the threshold, with c(sub-sample size).
    const std::vector<double> scores = compute_scores(trees, X, normaliser_);
    Array1<std::int64_t> labels({scores.size()});
    for (std::size_t i = 0; i < scores.size(); ++i) labels.data[i] = scores[i] > threshold_ ? -1 : 1;
    return labels;
}

Result<Array1<std::int64_t>> IsolationForest::fit_predict(MatrixView<double> X) {
    VM_TRY(fit(X));
    return predict(X);
}

}  // namespace velmoran
