// The dense operations of logistic regression: fit, the incremental step and
// the two predictions.
#include "core/linear/logistic.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/base/float_order.hpp"
#include "core/base/format.hpp"
#include "core/base/labels.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/linear/dense_input.hpp"
#include "core/linear/logistic_model.hpp"
#include "core/linear/row_scores.hpp"
#include "core/linear/step_too_large.hpp"

namespace velmoran {
namespace {

using namespace logistic;

// A label is a class's when within the float64 machine epsilon of it.
constexpr double kLabelTolerance = std::numeric_limits<double>::epsilon();

// Rows whose scores are taken together, class by class, while they are in cache.
constexpr std::size_t kScoreRows = 256;

Status check_prediction(const LogisticRegression& model, MatrixView<double> X) {
    VM_TRY(check_fitted(model.coef_.has_value()));
    require_memory({bytes_for<double>(X.rows, model.coef_->shape[0])});  // the scores
    if (any_infinite(X)) return fail("Input contains infinity values");
    const std::size_t d = model.coef_->shape[1];
    VM_TRY(check_feature_count(d, X.cols));
    VM_TRY(check_fitted_state(model));
    if (model.impute_values && model.impute_values->size() != d) return fail("Inconsistent model state");
    if (!model.impute_values && any_nan(X))
        return fail(
            "Input contains NaN values, and this restored model holds no values to replace them with: "
            "fit it again, or call predict_sparse");
    return {};
}

// Whether the model can score X once X is known to hold no infinity; when it
// cannot, check_prediction reports why, in the order of its checks. Without
// impute_values (a restored record that holds none) X must hold no NaN.
bool can_score(const LogisticRegression& model, MatrixView<double> X) {
    return model.coef_ && X.cols == model.coef_->shape[1] && check_fitted_state(model).ok() &&
           (model.impute_values ? model.impute_values->size() == X.cols : !any_nan(X)) && !model.classes_->empty();
}

// Rows on the pool, a block at a time, each class's scores of the block in turn:
// each row's raw scores, NaN at column j read as impute_values[j], handed to
// emit(row, scores). The infinity check runs in the same pass, so X is read once.
template <class Emit>
Status score_rows(const LogisticRegression& model, MatrixView<double> X, Emit&& emit) {
    if (!can_score(model, X)) return check_prediction(model, X);
    const std::size_t d = X.cols;
    const std::size_t K = model.coef_->shape[0];
    const double* coef = model.coef_->data.data();
    const double* intercept = model.intercept_->data.data();
    // Without impute_values X holds no NaN, so the fill is never read.
    const std::vector<double> no_fill = model.impute_values ? std::vector<double>{} : std::vector<double>(d, 0.0);
    const double* fill = model.impute_values ? model.impute_values->data() : no_fill.data();
    std::atomic<bool> infinite{false};
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> block(K * kScoreRows), scores(K);
        bool seen = false;
        for (std::size_t at = lo; at < hi; at += kScoreRows) {
            const std::size_t rows = std::min(kScoreRows, hi - at);
            for (std::size_t k = 0; k < K; ++k)
                seen |=
                    linear_scores(X, at, at + rows, {coef + k * d, fill, intercept[k]}, block.data() + k * kScoreRows);
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t k = 0; k < K; ++k) scores[k] = block[k * kScoreRows + r];
                emit(at + r, std::span<const double>(scores));
            }
        }
        if (seen) infinite.store(true, std::memory_order_relaxed);
    });
    if (infinite.load()) return check_prediction(model, X);
    return {};
}

// z = Z·w + b, r = σ(z) − t, then w ← w − η·(w/C + Zᵀr/n) and b ← b − η·Σr/n.
void step_one_model(const LogisticRegression& model, MatrixView<double> Z, const std::vector<double>& t, double* w,
                    double& b) {
    const std::size_t n = Z.rows, d = Z.cols;
    std::vector<double> r(n);
    double residual_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double z = b;
        for (std::size_t j = 0; j < d; ++j) z += Z(i, j) * w[j];
        r[i] = 1.0 / (1.0 + std::exp(-z)) - t[i];
        residual_sum += r[i];
    }
    std::vector<double> g(d, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) g[j] += Z(i, j) * r[i];
    const double count = double(n);
    for (std::size_t j = 0; j < d; ++j) {
        const double gj = w[j] * (1.0 / model.C) + g[j] / count;
        w[j] -= model.learning_rate * gj;
    }
    b -= model.learning_rate * (residual_sum / count);
}

// y's values in the IEEE total order, equal neighbours (by ==) kept once.
std::vector<double> distinct_labels(VectorView<double> y) {
    std::vector<double> labels = contiguous_copy(y);
    std::sort(labels.begin(), labels.end(), total_order_less);
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

}  // namespace

Status check_penalty(const std::string& penalty) {
    if (penalty != "l2") return fail(format("Unsupported penalty '{}'. Only 'l2' is supported.", penalty));
    return {};
}

Status LogisticRegression::fit(MatrixView<double> X, VectorView<double> y) {
    if (X.rows == 0 || X.cols == 0 || X.rows != y.size) return check_dense_fit(X, y);
    require_memory({bytes_for<double>(X.rows, 2)});  // a target and a margin per row
    // One pass over X finds the usual case, a finite X, which every check passes;
    // otherwise the checks run in order.
    if (!all_finite(X) || !all_finite(y)) VM_TRY(check_dense_fit(X, y));
    VM_TRY(check_penalty(penalty));
    ColumnMeans columns = compute_column_means_and_impute(X);
    const MatrixView<double> data = columns.imputed ? view_of(*columns.imputed) : X;
    const LogisticSolverSettings settings = solver_settings(*this);
    // NaN in X was replaced and infinity refused: the data are finite.
    VM_TRY(fit_classes(*this, y, X.cols, [&](const std::vector<double>& t) { return fit_binary(settings, data, t); }));
    impute_values = std::move(columns.means);  // last, so a fit that runs out of memory changes nothing
    return {};
}

Result<Array1<double>> LogisticRegression::predict(MatrixView<double> X) const {
    if (!can_score(*this, X)) {
        VM_TRY(check_prediction(*this, X));
        VM_TRY(check_has_classes(*this, X.rows));
    }
    require_memory({bytes_for<double>(X.rows, 1)});  // the labels
    Array1<double> labels({X.rows}, 0.0);
    VM_TRY(score_rows(*this, X, [&](std::size_t i, std::span<const double> scores) {
        labels.data[i] = label_of(scores, *classes_);
    }));
    return labels;
}

Result<Array2<double>> LogisticRegression::predict_proba(MatrixView<double> X) const {
    if (!can_score(*this, X)) VM_TRY(check_prediction(*this, X));
    const std::size_t K = classes_->size();
    require_memory({bytes_for<double>(X.rows, K)});  // the probabilities
    Array2<double> proba({X.rows, K}, 0.0);
    VM_TRY(score_rows(*this, X, [&](std::size_t i, std::span<const double> scores) {
        probabilities_of(scores, K, true, std::span<double>(proba.data.data() + i * K, K));
    }));
    return proba;
}

Status LogisticRegression::partial_fit(MatrixView<double> X, VectorView<double> y,
                                       const std::optional<std::vector<double>>& classes) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    VM_TRY(check_sample_count(X, y));
    require_memory({bytes_for<double>(X.rows, 2)});  // a target and a margin per row
    if (any_infinite(X)) return fail("Input contains infinity values");
    if (!all_finite(y)) return fail("Input contains NaN or infinity values");
    const std::size_t d = X.cols;
    if (coef_) VM_TRY(check_feature_count(coef_->shape[1], d));
    if (impute_values) VM_TRY(check_feature_count(impute_values->size(), d));
    if (classes_ && (!coef_ || !check_fitted_state(*this).ok())) return fail("Inconsistent model state");
    VM_TRY(check_same_classes(classes_, classes));

    ColumnMeans columns = compute_column_means_and_impute(X);
    std::vector<double> fill = std::move(columns.means);
    std::vector<double> Z;
    if (!impute_values) {
        Z = columns.imputed ? std::move(columns.imputed->data) : row_major_copy(X);
    } else {
        // A tenth of the way to the batch's mean, in proportion to the values the
        // batch observed in the column: a column the batch never observed keeps
        // its value, and a sparse one moves as far as its few values warrant.
        const double rows = double(X.rows);
        for (std::size_t j = 0; j < d; ++j) {
            const double weight = 0.1 * (columns.observed[j] / rows);
            fill[j] = (1.0 - weight) * (*impute_values)[j] + weight * fill[j];
        }
        Z = row_major_copy(X);
        for (std::size_t k = 0; k < Z.size(); ++k)
            if (std::isnan(Z[k])) Z[k] = fill[k % d];
    }
    const MatrixView<double> batch{Z.data(), X.rows, d, std::ptrdiff_t(d), 1};

    std::vector<double> new_classes = classes_ ? *classes_ : classes ? *classes : distinct_labels(y);
    VM_TRY(check_labels_are_classes(y, new_classes, kLabelTolerance));
    const std::size_t rows = model_rows(new_classes.size());
    Array2<double> coef = classes_ ? *coef_ : Array2<double>({rows, d}, 0.0);
    Array1<double> intercept = classes_ ? *intercept_ : Array1<double>({rows}, 0.0);
    for (std::size_t k = 0; k < rows; ++k) {
        const double positive = new_classes.size() == 2 ? new_classes[1] : new_classes[k];
        step_one_model(*this, batch, targets_for(y, positive), coef.data.data() + k * d, intercept.data[k]);
    }
    if (!all_finite(coef.data) || !all_finite(intercept.data)) return step_overflow(batch, learning_rate);
    impute_values = std::move(fill);
    classes_ = std::move(new_classes);
    coef_ = std::move(coef);
    intercept_ = std::move(intercept);
    return {};
}

}  // namespace velmoran
