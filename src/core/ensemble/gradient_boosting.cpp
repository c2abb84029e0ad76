#include "core/ensemble/gradient_boosting.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"
#include "core/base/labels.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"
#include "core/tree/bin_codes.hpp"
#include "core/tree/binned_growth.hpp"
#include "core/tree/compiler.hpp"

namespace velmoran {
namespace {

// Stage m's tree: every feature considered, seed base + m (wrapping).
DecisionTreeRegressor stage_tree(const BoostingParams& s, std::uint64_t m) {
    DecisionTreeRegressor tree(s.max_depth, 2, 1, std::nullopt, s.random_state.value_or(0) + m);
    tree.categorical_features = s.categorical_features;
    tree.is_binned = s.is_binned;
    tree.max_bins = s.max_bins;
    return tree;
}

// Adds every stage's prediction * learning_rate to F, stage after stage (the
// product first; the build never fuses it). A task takes a block of rows through
// all the stages while the block's rows stay in cache; each task writes only its
// own rows, so the sums do not depend on the pool.
Status add_stages(std::span<const DecisionTreeRegressor> stages, MatrixView<double> X, double learning_rate,
                  std::vector<double>& F) {
    for (const DecisionTreeRegressor& tree : stages) VM_TRY(check_predict_input(tree.leaves.router, X));
    // A block's cells take about 32 KiB, so that every stage's walk finds them in
    // the nearest cache: whole groups of 32 rows, up to kMaxBlock.
    constexpr std::size_t kMaxBlock = 1024, kGroup = 32;
    const std::size_t row_bytes = sizeof(double) * std::max<std::size_t>(X.cols, 1);
    const std::size_t block = std::clamp<std::size_t>((32 * 1024 / row_bytes) / kGroup * kGroup, kGroup, kMaxBlock);
    parallel_for_each(0, (X.rows + block - 1) / block, [&](std::size_t b) {
        const std::size_t lo = b * block, hi = std::min(X.rows, lo + block);
        MatrixView<double> part = X;
        part.data = X.data + static_cast<std::ptrdiff_t>(lo) * X.row_stride;
        part.rows = hi - lo;
        std::size_t leaves[kMaxBlock];
        for (const DecisionTreeRegressor& tree : stages) {
            tree.leaves.router.leaf_indices(tree.nodes, part, {leaves, hi - lo});
            tree.leaves.add_scaled(tree.nodes, {leaves, hi - lo}, learning_rate, {F.data() + lo, hi - lo});
        }
    });
    return {};
}

// The raw scores of X: the initial prediction plus every stage in order.
Result<std::vector<double>> raw_scores(const std::vector<DecisionTreeRegressor>& stages, double learning_rate,
                                       double initial_prediction, MatrixView<double> X) {
    VM_TRY(check_fitted_as(!stages.empty(), "Model is not fitted"));
    check_stage_records(stages);
    std::vector<double> F(X.rows, initial_prediction);
    VM_TRY(add_stages(stages, X, learning_rate, F));
    return F;
}

std::string compile_checked(const std::vector<DecisionTreeRegressor>& stages, double learning_rate,
                            double initial_prediction, bool classifier) {
    check_stage_records(stages);
    return classifier ? compile_boosting_classifier_c(stages, learning_rate, initial_prediction)
                      : compile_boosting_regressor_c(stages, learning_rate, initial_prediction);
}

double logistic(double score) { return 1.0 / (std::exp(-score) + 1.0); }

// r[j] = residual(j) for every row, in parallel chunks.
template <class Residual>
void fill_residuals(std::span<double> r, const Residual& residual) {
    parallel_for(0, r.size(), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t j = lo; j < hi; ++j) r[j] = residual(j);
    });
}

// Stages grown in binned mode on the bin codes of X (made here unless given),
// all on one grower's buffers; each stage's leaves add their steps to the
// scores of their own rows, which is what routing the rows would give.
template <class Residual>
Status boost_binned(const BoostingParams& settings, std::uint64_t n_stages, double learning_rate, MatrixView<double> X,
                    std::vector<double>& F, const BinCodes* codes, const Residual& residual,
                    std::vector<DecisionTreeRegressor>& stages) {
    std::optional<BinCodes> own;
    if (codes == nullptr) codes = &own.emplace(BinCodes::build(X, settings.max_bins));
    BinnedGrowth growth;
    for (std::uint64_t m = 0; m < n_stages; ++m) {
        const std::span<double> r = growth.targets(X.rows);
        fill_residuals(r, residual);
        // Without shared codes a stage is a plain tree fit, which takes finite targets only.
        if (own) VM_TRY(check_finite_target(VectorView<double>{r.data(), r.size(), 1}));
        DecisionTreeRegressor tree = stage_tree(settings, m);
        SeededRng rng = SeededRng::from_seed_or_entropy(tree.random_state);
        tree.take_nodes(growth.grow(tree, *codes, X, {}, rng));
        growth.add_leaf_steps(learning_rate, F);
        stages.push_back(std::move(tree));
    }
    return {};
}

// Fits n stages one after another; residual(j) is row j's residual under the
// raw scores F so far.
template <class Residual>
Result<std::vector<DecisionTreeRegressor>> boost(const BoostingParams& settings, std::uint64_t n_stages,
                                                 double learning_rate, MatrixView<double> X, std::vector<double>& F,
                                                 const BinCodes* codes, Residual&& residual) {
    std::vector<DecisionTreeRegressor> stages;
    // Reserved whole: a count no memory holds fails here, before any stage is grown.
    stages.reserve(n_stages);
    if (settings.is_binned) {
        VM_TRY(boost_binned(settings, n_stages, learning_rate, X, F, codes, residual, stages));
        return stages;
    }
    std::vector<double> r(X.rows);
    for (std::uint64_t m = 0; m < n_stages; ++m) {
        fill_residuals(r, residual);
        DecisionTreeRegressor tree = stage_tree(settings, m);
        VM_TRY(tree.fit(X, VectorView<double>{r.data(), r.size(), 1}));
        VM_TRY(add_stages({&tree, 1}, X, learning_rate, F));
        stages.push_back(std::move(tree));
    }
    return stages;
}

}  // namespace

void check_stage_records(std::span<const DecisionTreeRegressor> stages) {
    for (const DecisionTreeRegressor& tree : stages) {
        const std::size_t size = tree.nodes.size();
        for (std::size_t i = 0; i < size; ++i) {
            const TreeNode& node = tree.nodes[i];
            const bool sound = node.is_leaf()
                                   ? !node.value.empty()
                                   : node.left > i && node.left < size && node.right > i && node.right < size;
            if (!sound) fault(kDamagedStage);
        }
    }
}

Status check_boosting_fit(MatrixView<double> X, VectorView<double> y, double learning_rate, bool classifier) {
    if (!std::isfinite(learning_rate)) return fail(format("learning_rate must be finite, got {}", learning_rate));
    VM_TRY(check_sample_count(X, y));
    VM_TRY(check_not_empty(X));
    // Per row: the running prediction, the stage's target and the tree's row order.
    require_memory({bytes_for<double>(X.rows, 3)});
    // A label must be a class a row can match; a value target must be finite.
    return classifier ? check_labels(y) : check_finite_target(y);
}

BoostingParams::BoostingParams(std::uint64_t n_estimators_, double learning_rate_,
                               std::optional<std::uint64_t> max_depth_, std::optional<std::uint64_t> random_state_)
    : n_estimators(n_estimators_), learning_rate(learning_rate_), max_depth(max_depth_), random_state(random_state_) {}

// ---- the regressor --------------------------------------------------------------------

Status GradientBoostingRegressor::fit(MatrixView<double> X, VectorView<double> y, const BinCodes* codes) {
    VM_TRY(check_boosting_fit(X, y, learning_rate, false));
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
    const double initial = sum / static_cast<double>(X.rows);
    std::vector<double> F(X.rows, initial);
    auto stages = boost(*this, n_estimators, learning_rate, X, F, codes, [&](std::size_t j) { return y[j] - F[j]; });
    if (!stages.ok()) return std::move(stages).error();
    // Nothing changes until every stage has been built.
    initial_prediction_ = initial;
    estimators_ = std::move(stages).value();
    return {};
}

Result<Array1<double>> GradientBoostingRegressor::predict(MatrixView<double> X) const {
    auto F = raw_scores(estimators_, learning_rate, initial_prediction_, X);
    if (!F.ok()) return std::move(F).error();
    return make_vector(std::move(F).value());
}

Result<std::string> GradientBoostingRegressor::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    return compile_checked(estimators_, learning_rate, initial_prediction_, false);
}

// ---- the classifier -------------------------------------------------------------------

Status GradientBoostingClassifier::fit(MatrixView<double> X, VectorView<double> y, const BinCodes* codes,
                                       std::string_view name) {
    VM_TRY(check_boosting_fit(X, y, learning_rate, true));
    std::vector<double> labels = distinct_labels(y, EqualLabels::first_seen);
    if (y.size < 2 || labels.size() != 2) return fail(format("{} currently only supports binary classification", name));
    const std::size_t n = X.rows;
    std::vector<double> t(n);
    double ones = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        t[j] = y[j] == labels[1] ? 1.0 : 0.0;
        ones += t[j];
    }
    const double p = ones / static_cast<double>(n);
    const double initial = (p == 0.0 || p == 1.0) ? 0.0 : std::log(p / (1.0 - p));
    std::vector<double> F(n, initial);
    auto stages =
        boost(*this, n_estimators, learning_rate, X, F, codes, [&](std::size_t j) { return t[j] - logistic(F[j]); });
    if (!stages.ok()) return std::move(stages).error();
    initial_prediction_ = initial;
    classes_ = std::move(labels);
    estimators_ = std::move(stages).value();
    return {};
}

Result<Array2<double>> GradientBoostingClassifier::predict_proba(MatrixView<double> X) const {
    auto F = raw_scores(estimators_, learning_rate, initial_prediction_, X);
    if (!F.ok()) return std::move(F).error();
    const std::vector<double>& scores = F.value();
    Array2<double> out({scores.size(), 2}, 0.0);
    for (std::size_t j = 0; j < scores.size(); ++j) {
        const double s = logistic(scores[j]);
        out.data[2 * j] = 1.0 - s;
        out.data[2 * j + 1] = s;
    }
    return out;
}

Result<Array1<double>> GradientBoostingClassifier::predict(MatrixView<double> X) const {
    auto F = raw_scores(estimators_, learning_rate, initial_prediction_, X);
    if (!F.ok()) return std::move(F).error();
    std::vector<double> labels = std::move(F).value();
    check(classes_.has_value() && classes_->size() >= 2, "the classifier has fewer than two classes");
    const double negative = (*classes_)[0], positive = (*classes_)[1];
    for (double& v : labels) v = logistic(v) >= 0.5 ? positive : negative;
    return make_vector(std::move(labels));
}

Result<std::string> GradientBoostingClassifier::compile(std::string_view language) const {
    VM_TRY(check_c_language(language));
    return compile_checked(estimators_, learning_rate, initial_prediction_, true);
}

}  // namespace velmoran
