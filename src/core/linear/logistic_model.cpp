/*
 * Groups labels into classes, builds the 0/1 targets of each class's model, checks that a fitted
 * model's fields agree, and turns one row's raw scores into a label or probabilities. With two
 * classes, one model scores the larger class, classes[1] after the sort; with three or more, row k
 * of coef_ scores classes[k].
 */
#include "core/linear/logistic_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/float_order.hpp"

namespace velmoran::logistic {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

}  // namespace

std::vector<double> find_classes(VectorView<double> y) {
    std::vector<double> classes;
    for (std::size_t i = 0; i < y.size; ++i) {
        const double v = y[i];
        // Each value is compared with every class kept so far, so the first value of a near-equal
        // group is the one stored.
        if (std::none_of(classes.begin(), classes.end(), [&](double c) { return std::fabs(v - c) < kEpsilon; }))
            classes.push_back(v);
    }
    std::sort(classes.begin(), classes.end(), total_order_less);
    return classes;
}

std::vector<double> targets_for(VectorView<double> y, double positive) {
    std::vector<double> t(y.size);
    for (std::size_t i = 0; i < y.size; ++i) t[i] = std::fabs(y[i] - positive) < kEpsilon ? 1.0 : 0.0;
    return t;
}

std::size_t model_rows(std::size_t classes) { return classes == 2 ? 1 : classes; }

LogisticSolverSettings solver_settings(const LogisticRegression& model) {
    return {model.C, model.max_iter, model.tol, model.learning_rate};
}

Status check_fitted_state(const LogisticRegression& model) {
    // coef_ is dereferenced unchecked, so callers test it first; three classes need 3 rows and
    // intercepts, two need 1.
    const bool consistent = model.intercept_ && model.classes_ &&
                            model.coef_->shape[0] == model_rows(model.classes_->size()) &&
                            model.intercept_->size() == model.coef_->shape[0];
    if (!consistent) return fail("Inconsistent model state");
    return {};
}

Status check_has_classes(const LogisticRegression& model, std::size_t rows) {
    if (rows > 0 && model.classes_->empty()) return fail("Model has no classes");
    return {};
}

double label_of(std::span<const double> scores, const std::vector<double>& classes) {
    // σ(z) ≥ 0.5 exactly when z ≥ 0, so z = 0 gives the larger class and NaN gives classes[0].
    if (classes.size() == 2) return sigmoid(scores[0]) >= 0.5 ? classes[1] : classes[0];
    double best = -std::numeric_limits<double>::infinity();
    double label = classes[0];
    for (std::size_t k = 0; k < classes.size(); ++k) {
        // Strict > keeps the first of equal scores and never lets NaN win; all NaN leaves
        // classes[0].
        if (scores[k] > best) {
            best = scores[k];
            label = classes[k];
        }
    }
    return label;
}

void probabilities_of(std::span<const double> scores, std::size_t classes, bool divide_degenerate,
                      std::span<double> out) {
    if (classes == 2) {
        const double p = 1.0 / (1.0 + std::exp(-scores[0]));
        out[0] = 1.0 - p;
        out[1] = p;
        return;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < classes; ++k) sum += out[k] = sigmoid(scores[k]);
    if (!divide_degenerate && !(sum > 0.0)) return;
    // Scores 0, 0, 0 give σ = 0.5 each, sum 1.5, so 1/3 each.
    for (std::size_t k = 0; k < classes; ++k) out[k] /= sum;
}

}  // namespace velmoran::logistic
