// Gradient boosting over regression trees: squared error for the regressor,
// binary log loss for the classifier. Each stage is a DecisionTreeRegressor fitted
// to the residuals of the raw scores so far; its prediction, scaled by the learning
// rate, is added to every row's raw score.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/tree/tree.hpp"

namespace velmoran {

class BinCodes;

// What both boosting models are given. Every stage tree copies max_depth,
// random_state and the last three, which the owner sets before fit. In the
// state a model's own fields stand between random_state and categorical_features.
struct BoostingParams {
    std::uint64_t n_estimators = 100;
    double learning_rate = 0.1;
    std::optional<std::uint64_t> max_depth;
    std::optional<std::uint64_t> random_state;
    std::vector<std::uint64_t> categorical_features;
    bool is_binned = false;
    std::uint64_t max_bins = 256;

    BoostingParams() = default;
    BoostingParams(std::uint64_t n_estimators, double learning_rate, std::optional<std::uint64_t> max_depth,
                   std::optional<std::uint64_t> random_state);

    // Passes a model's fields to f in state order, its own fields in their place.
    template <class Self, class F, class... Own>
    static void with_own(Self& s, F&& f, Own&... own) {
        f(s.n_estimators, s.learning_rate, s.max_depth, s.random_state, own..., s.categorical_features, s.is_binned,
          s.max_bins);
    }
};

struct GradientBoostingRegressor : BoostingParams {
    double initial_prediction_ = 0.0;
    std::vector<DecisionTreeRegressor> estimators_;

    using BoostingParams::BoostingParams;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        with_own(s, f, s.initial_prediction_, s.estimators_);
    }

    // y: one finite target per row. A failed fit leaves the
    // fitted state as it was. In binned mode the stages grow on `codes`, when
    // given, instead of codes made from X: codes that are their own values
    // leave X to give the row count only.
    Status fit(MatrixView<double> X, VectorView<double> y, const BinCodes* codes = nullptr);
    // Raw scores; "Model is not fitted" without stages.
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<std::string> compile(std::string_view language) const;
};

struct GradientBoostingClassifier : BoostingParams {
    double initial_prediction_ = 0.0;             // log-odds of the positive class
    std::optional<std::vector<double>> classes_;  // two labels, ascending; the second is positive
    std::vector<DecisionTreeRegressor> estimators_;

    using BoostingParams::BoostingParams;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        with_own(s, f, s.initial_prediction_, s.classes_, s.estimators_);
    }

    // y must hold exactly two distinct finite labels and one per row of X; the
    // refusal of other labels names the class `name`.
    Status fit(MatrixView<double> X, VectorView<double> y, const BinCodes* codes = nullptr,
               std::string_view name = "GradientBoostingClassifier");
    // Labels from classes_.
    Result<Array1<double>> predict(MatrixView<double> X) const;
    // Rows of [P(classes_[0]), P(classes_[1])].
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;
    Result<std::string> compile(std::string_view language) const;
};

// Stage trees may come from a decoded state, which nothing checks. This faults
// with kDamagedStage, one message for every such case, when a stage has a child
// that cannot be followed or a leaf without a value, before a walk or the C text
// runs into it.
inline constexpr const char* kDamagedStage = "a stage tree's nodes do not fit together";
void check_stage_records(std::span<const DecisionTreeRegressor> stages);

// The checks every boosting fit makes first: a finite learning rate, one target
// per row and at least one row, and finite targets (a classifier's labels
// refused as check_labels words it).
Status check_boosting_fit(MatrixView<double> X, VectorView<double> y, double learning_rate, bool classifier);

}  // namespace velmoran
