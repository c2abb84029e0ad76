// Histogram gradient boosting: a plain boosting model fitted on the equal-width
// bin numbers of X, its stage trees grown in binned mode. Every prediction bins
// its input again with the bounds stored at fit, into a matrix of its own, so
// predictions leave the model as it was and may run side by side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/ensemble/gradient_boosting.hpp"

namespace velmoran {

template <class Core>
struct HistGradientBoosting {
    Core core;
    std::vector<double> mins;  // per column of the last fit's X
    std::vector<double> maxs;
    std::uint64_t bins = 255;

    HistGradientBoosting() = default;
    HistGradientBoosting(std::uint64_t n_estimators, double learning_rate, std::optional<std::uint64_t> max_depth,
                         std::optional<std::uint64_t> random_state)
        : core(n_estimators, learning_rate, max_depth, random_state) {}

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.core, s.mins, s.maxs, s.bins);
    }

    // NaN in X falls into bin 0; infinity is refused ("Input contains infinity
    // values"). A failed fit leaves the bounds and the stages as they were.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Result<Array2<double>> predict_proba(MatrixView<double> X) const
        requires std::same_as<Core, GradientBoostingClassifier>;
    // C text that bins raw rows as predict does, then runs the stages.
    Result<std::string> compile(std::string_view language) const;
    // The bin numbers of X under the stored bounds; an X wider than the bounds
    // is a feature mismatch.
    Result<Array2<double>> discretize(MatrixView<double> X) const;
};

using HistGradientBoostingRegressor = HistGradientBoosting<GradientBoostingRegressor>;
using HistGradientBoostingClassifier = HistGradientBoosting<GradientBoostingClassifier>;

extern template struct HistGradientBoosting<GradientBoostingRegressor>;
extern template struct HistGradientBoosting<GradientBoostingClassifier>;

}  // namespace velmoran
