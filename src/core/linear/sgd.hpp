// Stochastic-gradient linear models with a constant step: a least-squares
// regressor and a one-vs-rest logistic classifier. Rows are visited in their
// stored order, one sample at a time, on the calling thread.
//
// Each struct is its own state record. The intercept is always learned and the
// classifier always optimises the logistic loss, whatever the settings say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The hyper-parameters both models hold, first in their records. loss, penalty,
// l1_ratio and fit_intercept are stored only, and so are max_iter and tol in
// the classifier.
struct SgdSettings {
    std::string loss;
    std::string penalty = "l2";
    double alpha = 0.0001;  // per-sample weight decay, not scaled by the step
    double l1_ratio = 0.15;
    bool fit_intercept = true;
    std::uint64_t max_iter = 1000;
    double tol = 0.001;
    double learning_rate = 0.01;  // the constant step η

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.loss, s.penalty, s.alpha, s.l1_ratio, s.fit_intercept, s.max_iter, s.tol, s.learning_rate);
    }

    // Sets the setting named `key` ("tol", "alpha", "l1_ratio", "learning_rate" or
    // "max_iter") from a number. max_iter takes the value truncated toward zero,
    // NaN and negatives giving 0, 2^64 and above 2^64 - 1. "loss", "penalty" and
    // "fit_intercept" are taken and change nothing; any other key is refused with
    // a message naming it, the class `model` and the keys taken.
    Status set(std::string_view model, std::string_view key, double value);
};

// Passes in a row without the mean squared error falling by tol that end a fit.
inline constexpr int sgd_passes_without_progress = 5;

struct SGDRegressor {
    SgdSettings settings{"squared_error"};
    std::optional<Array1<double>> coef_;
    std::optional<double> intercept_;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.settings, s.coef_, s.intercept_);
    }

    // Passes from zero weights until an epoch's mean squared error (from the
    // second pass on) is below tol, or has for sgd_passes_without_progress
    // passes in a row been no more than tol below the best before it; at most
    // max_iter passes.
    Status fit(MatrixView<double> X, VectorView<double> y);
    // One pass from the current weights. Both fits refuse weights that the steps
    // left non-finite, naming learning_rate where X's squares are finite, and
    // weights whose squared error on the rows grew 1e4-fold past both the error
    // they started from and the targets' mean square (a step too large diverges).
    Status partial_fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    // R²; an empty y scores 1.
    Result<double> score(MatrixView<double> X, VectorView<double> y) const;
};

struct SGDClassifier {
    SgdSettings settings{"log"};
    std::optional<Array2<double>> coef_;          // max(k, 2) rows, one column per feature
    std::optional<Array1<double>> intercept_;     // one bias per row of coef_
    std::optional<std::vector<double>> classes_;  // class of each leading row of coef_

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.settings, s.coef_, s.intercept_, s.classes_);
    }

    // The distinct labels (by value, -0.0 and 0.0 one class; ascending) as
    // classes, then one pass from zero weights.
    Status fit(MatrixView<double> X, VectorView<double> y);
    // One pass; the first call without classes_ fixes them (`classes`, else [0, 1]),
    // which later calls may repeat in any order but not change. Every label must be
    // finite and within 1e-6 of a class (or equal to it).
    Status partial_fit(MatrixView<double> X, VectorView<double> y, const std::optional<std::vector<double>>& classes);
    // The class whose raw linear score is the first largest.
    Result<Array1<double>> predict(MatrixView<double> X) const;
    // The share of labels within 1e-6 of their prediction; an empty y gives NaN.
    Result<double> score(MatrixView<double> X, VectorView<double> y) const;
};

}  // namespace velmoran
