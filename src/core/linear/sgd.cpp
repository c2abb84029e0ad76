#include "core/linear/sgd.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/labels.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/validate.hpp"
#include "core/linear/step_too_large.hpp"

namespace velmoran {
namespace {

constexpr double label_tolerance = 1e-6;

// b + Σⱼ wⱼ·xⱼ over the columns of x, in column order from the bias.
double linear_score(const double* w, double b, VectorView<double> x) {
    double z = b;
    if (x.stride == 1) {
        for (std::size_t j = 0; j < x.size; ++j) z += w[j] * x.data[j];
    } else {
        for (std::size_t j = 0; j < x.size; ++j) z += w[j] * x[j];
    }
    return z;
}

// The per-sample step for the error e: g = η·e, b ← b − g, wⱼ ← wⱼ − (α·wⱼ + g·xⱼ).
// The decay α·wⱼ is not scaled by η, and the bias is not decayed.
void sample_step(double* w, double& b, VectorView<double> x, double e, double alpha, double eta) {
    const double g = eta * e;
    b -= g;
    if (x.stride == 1) {
        for (std::size_t j = 0; j < x.size; ++j) w[j] -= alpha * w[j] + g * x.data[j];
    } else {
        for (std::size_t j = 0; j < x.size; ++j) w[j] -= alpha * w[j] + g * x[j];
    }
}

double sigmoid(double z) { return 1.0 / (std::exp(-z) + 1.0); }

// One label per row, and at least one row: a y of another length, or no rows,
// would leave the fit or the score with nothing it could stand for.
Status check_labels_cover_rows(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_sample_count(X, y));
    if (X.rows == 0) return fail("Input array is empty");
    return {};
}

Error inconsistent_state() { return fail("Inconsistent model state"); }

// Whether a label trains class c as its positive: within 1e-6 of it, or equal
// (an infinite class).
bool is_label_of(double label, double c) { return label == c || std::abs(label - c) < label_tolerance; }

// One pass of the classifier over the rows: for each row, each class's row of W
// steps towards a target of 1 for labels within 1e-6 of its class, else 0.
void classifier_pass(const std::vector<double>& classes, const SgdSettings& settings, Array2<double>& coef,
                     Array1<double>& intercept, MatrixView<double> X, VectorView<double> y) {
    const std::size_t width = coef.shape[1];
    double* W = coef.data.data();
    double* B = intercept.data.data();
    for (std::size_t i = 0; i < X.rows; ++i) {
        const auto x = X.row(i);
        for (std::size_t c = 0; c < classes.size(); ++c) {
            double* w = W + c * width;
            const double t = is_label_of(y[i], classes[c]) ? 1.0 : 0.0;
            const double e = sigmoid(linear_score(w, B[c], x)) - t;
            sample_step(w, B[c], x, e, settings.alpha, settings.learning_rate);
        }
    }
}

// Weights that a pass over finite rows left non-finite: the products overflowed.
Status check_no_overflow(std::span<const double> coef, std::span<const double> intercept, MatrixView<double> X,
                         double learning_rate) {
    if (all_finite(coef) && all_finite(intercept)) return {};
    return step_overflow(X, learning_rate);
}

double mean_squared_error(const double* w, double b, MatrixView<double> X, VectorView<double> y) {
    double sum = 0.0;
    for (std::size_t i = 0; i < X.rows; ++i) {
        const double e = linear_score(w, b, X.row(i)) - y[i];
        sum += e * e;
    }
    return sum / static_cast<double>(X.rows);
}

// A step that suits the rows brings the squared error down, or leaves it near
// where it started; one too large overshoots each row it fits, by more every
// time, and the error grows geometrically (by 1e8 and more within one pass over
// unit-scale rows) long before the weights overflow. Weights whose error on the
// rows of the fit has grown past this many times both the error they started
// from and the targets' mean square are refused as diverged.
constexpr double divergence_growth = 1e4;

// The regressor's verdict on the weights a fit left, the same for fit and
// partial_fit. `start_error(targets)` gives the error of the weights the fit
// started from (zero weights: the targets' mean square), asked only when the
// error grew that far.
template <class StartError>
Status check_regressor_steps(std::span<const double> coef, double b, MatrixView<double> X, VectorView<double> y,
                             double learning_rate, StartError start_error) {
    VM_TRY(check_no_overflow(coef, {&b, 1}, X, learning_rate));
    if (X.rows == 0) return {};
    const double after = mean_squared_error(coef.data(), b, X, y);
    if (!std::isfinite(after)) return step_overflow(X, learning_rate);
    double targets = 0.0;
    for (std::size_t i = 0; i < X.rows; ++i) targets += y[i] * y[i];
    targets /= static_cast<double>(X.rows);
    if (!(after > divergence_growth * targets)) return {};
    const double before = start_error(targets);
    if (!(after > divergence_growth * before)) return {};
    return step_diverged(X, learning_rate, before, after);
}

// A NaN or an infinity in a row or its target would pass into every weight it
// steps: refused before anything changes.
Status check_finite_rows(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_finite_input(X));
    return check_finite_input(y);
}

// A first partial_fit without classes trains the classes 0 and 1 only; any
// other label would fall silently to a negative target in every row.
Status check_default_labels(MatrixView<double> X, VectorView<double> y) {
    for (std::size_t i = 0; i < X.rows; ++i)
        if (!(std::abs(y[i]) < label_tolerance || std::abs(y[i] - 1.0) < label_tolerance))
            return fail(
                format("Label {} is neither 0 nor 1: give every label as classes on the first partial_fit", y[i]));
    return {};
}

// A float as a count: truncated toward zero, NaN and negatives giving 0, 2^64
// and above 2^64 - 1.
std::uint64_t saturating_count(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

Status SgdSettings::set(std::string_view model, std::string_view key, double value) {
    if (key == "tol") tol = value;
    else if (key == "alpha") alpha = value;
    else if (key == "l1_ratio") l1_ratio = value;
    else if (key == "learning_rate") learning_rate = value;
    else if (key == "max_iter") max_iter = saturating_count(value);
    // A misspelt key would otherwise leave every setting as it was, unseen.
    else if (key != "loss" && key != "penalty" && key != "fit_intercept")
        return fail(
            format("Invalid parameter '{}' for {}: the settable parameters are alpha, l1_ratio, "
                   "learning_rate, max_iter and tol (loss, penalty and fit_intercept are taken and "
                   "change nothing)",
                   key, model));
    return {};
}

// ---- SGDRegressor ----

Status SGDRegressor::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_labels_cover_rows(X, y));
    require_holdable(X.rows, X.cols);
    VM_TRY(check_finite_rows(X, y));
    Array1<double> w({X.cols});
    double b = 0.0;
    const double n = static_cast<double>(X.rows);
    double best = std::numeric_limits<double>::infinity();
    int stalled = 0;
    for (std::uint64_t pass = 0; pass < settings.max_iter; ++pass) {
        double squared = 0.0;
        for (std::size_t i = 0; i < X.rows; ++i) {
            const auto x = X.row(i);
            const double e = linear_score(w.data.data(), b, x) - y[i];
            squared += e * e;
            sample_step(w.data.data(), b, x, e, settings.alpha, settings.learning_rate);
        }
        const double mean = squared / n;
        if (pass >= 1 && settings.tol > std::abs(mean)) break;
        // On a noisy target the mean never falls below tol; the fit also ends
        // once it has stopped falling by tol. A NaN mean counts as progress.
        stalled = mean > best - settings.tol ? stalled + 1 : 0;
        best = std::min(best, mean);
        if (stalled == sgd_passes_without_progress) break;
    }
    VM_TRY(check_regressor_steps(w.data, b, X, y, settings.learning_rate, [](double targets) { return targets; }));
    coef_ = std::move(w);
    intercept_ = b;
    return {};
}

Status SGDRegressor::partial_fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_labels_cover_rows(X, y));
    require_holdable(X.rows, X.cols);
    if (coef_) VM_TRY(check_feature_count(coef_->shape[0], X.cols));
    VM_TRY(check_finite_rows(X, y));
    Array1<double> coef = coef_ ? *coef_ : Array1<double>({X.cols});
    double b = intercept_.value_or(0.0);
    double* w = coef.data.data();
    for (std::size_t i = 0; i < X.rows; ++i) {
        const auto x = X.row(i);
        sample_step(w, b, x, linear_score(w, b, x) - y[i], settings.alpha, settings.learning_rate);
    }
    VM_TRY(check_regressor_steps(coef.data, b, X, y, settings.learning_rate, [&](double targets) {
        return coef_ ? mean_squared_error(coef_->data.data(), intercept_.value_or(0.0), X, y) : targets;
    }));
    coef_ = std::move(coef);
    intercept_ = b;
    return {};
}

Result<Array1<double>> SGDRegressor::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(coef_.has_value(), "Not fitted"));
    VM_TRY(check_feature_count(coef_->shape[0], X.cols));
    VM_TRY(check_finite_input(X));
    const double b = intercept_.value_or(0.0);
    Array1<double> out({X.rows});
    for (std::size_t i = 0; i < X.rows; ++i) out.data[i] = linear_score(coef_->data.data(), b, X.row(i));
    return out;
}

Result<double> SGDRegressor::score(MatrixView<double> X, VectorView<double> y) const {
    auto predicted = predict(X);
    if (!predicted) return std::move(predicted).error();
    VM_TRY(check_labels_cover_rows(X, y));
    VM_TRY(check_finite_input(y));
    const auto& p = predicted->data;
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
    const double mean = sum / static_cast<double>(y.size);
    double ss_res = 0.0, ss_tot = 0.0;
    for (std::size_t i = 0; i < y.size; ++i) ss_res += (y[i] - p[i]) * (y[i] - p[i]);
    for (std::size_t i = 0; i < y.size; ++i) ss_tot += (y[i] - mean) * (y[i] - mean);
    if (ss_tot != 0.0 || std::isnan(ss_tot)) return 1.0 - ss_res / ss_tot;
    return ss_res == 0.0 ? 1.0 : 0.0;
}

// ---- SGDClassifier ----

Status SGDClassifier::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_labels_cover_rows(X, y));
    require_holdable(X.rows, X.cols);
    // A fresh model, stored only when its pass succeeds.
    SGDClassifier fresh{settings};
    VM_TRY(fresh.partial_fit(X, y, distinct_numeric_labels(y)));
    *this = std::move(fresh);
    return {};
}

Status SGDClassifier::partial_fit(MatrixView<double> X, VectorView<double> y,
                                  const std::optional<std::vector<double>>& classes) {
    VM_TRY(check_labels_cover_rows(X, y));
    require_holdable(X.rows, X.cols);
    if (coef_) VM_TRY(check_feature_count(coef_->shape[1], X.cols));
    // A NaN label matches no class, and an infinite one is no class either.
    VM_TRY(check_finite_rows(X, y));
    const std::size_t fresh_rows = std::max<std::size_t>(classes ? classes->size() : 2, 2);
    const std::size_t rows = coef_ ? coef_->shape[0] : fresh_rows;
    const std::size_t biases = intercept_ ? intercept_->shape[0] : fresh_rows;
    const std::size_t class_count = classes_ ? classes_->size() : classes ? classes->size() : 2;
    if (biases != rows || class_count > rows) return inconsistent_state();
    VM_TRY(check_same_classes(classes_, classes));
    if (!classes_ && !classes) VM_TRY(check_default_labels(X, y));

    std::vector<double> pass_classes = classes_ ? *classes_ : classes.value_or(std::vector<double>{0.0, 1.0});
    VM_TRY(check_labels_are_classes(y, pass_classes, label_tolerance));
    Array2<double> coef = coef_ ? *coef_ : Array2<double>({rows, X.cols});
    Array1<double> intercept = intercept_ ? *intercept_ : Array1<double>({rows});
    classifier_pass(pass_classes, settings, coef, intercept, X, y);
    VM_TRY(check_no_overflow(coef.data, intercept.data, X, settings.learning_rate));
    classes_ = std::move(pass_classes);
    coef_ = std::move(coef);
    intercept_ = std::move(intercept);
    return {};
}

Result<Array1<double>> SGDClassifier::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(coef_.has_value(), "Not fitted"));
    const std::size_t rows = coef_->shape[0], width = coef_->shape[1];
    if (!intercept_ || !classes_ || intercept_->shape[0] != rows || classes_->size() > rows)
        return inconsistent_state();
    VM_TRY(check_feature_count(width, X.cols));
    // A NaN score never wins: the row would be labelled the first class whatever it holds.
    VM_TRY(check_finite_input(X));
    const auto& classes = *classes_;
    if (classes.empty() && X.rows > 0) return fail("Model has no classes");
    Array1<double> out({X.rows});
    for (std::size_t i = 0; i < X.rows; ++i) {
        const auto x = X.row(i);
        double best = -std::numeric_limits<double>::infinity();
        std::size_t best_class = 0;
        for (std::size_t c = 0; c < classes.size(); ++c) {
            const double s = linear_score(coef_->data.data() + c * width, intercept_->data[c], x);
            if (s > best) {
                best = s;
                best_class = c;
            }
        }
        out.data[i] = classes[best_class];
    }
    return out;
}

Result<double> SGDClassifier::score(MatrixView<double> X, VectorView<double> y) const {
    auto predicted = predict(X);
    if (!predicted) return std::move(predicted).error();
    VM_TRY(check_labels_cover_rows(X, y));
    // A NaN or infinite label is no class (fit refuses them): it would count as a miss.
    VM_TRY(check_finite_input(y));
    const auto& p = predicted->data;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < y.size; ++i)
        if (std::abs(y[i] - p[i]) < label_tolerance) ++matches;
    return static_cast<double>(matches) / static_cast<double>(y.size);
}

}  // namespace velmoran
