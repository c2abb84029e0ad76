// Random forests: bagged CART trees grown in parallel, one task per tree. Tree i
// takes the seed random_state + i (wrapping; an absent seed counts as 0) for both
// its bootstrap rows and its own feature draws, so a seeded forest is the same
// whatever the size of the worker pool. The trees of one fit share one sorted
// view of X.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/tree/tree.hpp"
#include "kernels/device.hpp"

namespace velmoran {

// What both forests are given. In their state a forest's own fields stand
// between random_state and device.
struct ForestParams {
    std::uint64_t n_estimators = 100;
    std::optional<std::uint64_t> max_depth;
    std::uint64_t min_samples_split = 2;  // kept as given; trees get at least 2
    std::uint64_t min_samples_leaf = 1;   // kept as given; trees get at least 1
    // Absent: every column for the regressor, ceil(sqrt(columns)) for the classifier.
    std::optional<std::uint64_t> max_features;
    std::optional<std::uint64_t> random_state;
    kernels::DeviceKind device = kernels::DeviceKind::Cpu;  // kept in the state; changes nothing
    bool bootstrap = true;

    // Passes a forest's fields to f in state order, its own fields in their place.
    template <class Self, class F, class... Own>
    static void with_own(Self& s, F&& f, Own&... own) {
        f(s.n_estimators, s.max_depth, s.min_samples_split, s.min_samples_leaf, s.max_features, s.random_state, own...,
          s.device, s.bootstrap);
    }
};

// Averages its trees' values in float64: summed in tree order, then divided by the
// tree count, as the exported C does.
struct RandomForestRegressor : ForestParams {
    std::vector<DecisionTreeRegressor> estimators_;
    std::vector<std::uint64_t> categorical_features;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        with_own(s, f, s.estimators_, s.categorical_features);
    }

    // y holds one value per row of X, in any strides. The trees are replaced
    // only when all of them have grown.
    Status fit(MatrixView<double> X, VectorView<double> y);
    // "Model is not fitted" without trees.
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<std::string> compile(std::string_view language) const;
};

// Majority vote of its trees' labels, counted by position in `classes_` so that
// every label comes back exactly as it was given; a tie goes to the lowest class,
// as in the exported C.
struct RandomForestClassifier : ForestParams {
    std::vector<DecisionTreeClassifier> estimators_;
    std::optional<std::vector<double>> classes_;  // ascending; absent before the first fit
    std::vector<std::uint64_t> categorical_features;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        with_own(s, f, s.estimators_, s.classes_, s.categorical_features);
    }

    // As the regressor's, and y must hold no NaN. classes_ and the trees are
    // replaced together, only when all trees have grown.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    // The C function `predict` returns the position of the voted class in classes_.
    Result<std::string> compile(std::string_view language) const;
};

}  // namespace velmoran
