// MinMaxScaler: maps each column linearly onto a range.
#pragma once

#include <optional>
#include <utility>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Maps each column linearly so that its training minimum goes to the lower end
// of `feature_range` and its maximum to the upper end.
struct MinMaxScaler {
    std::optional<Array1<double>> data_min;
    std::optional<Array1<double>> data_max;
    std::optional<Array1<double>> scale;
    std::optional<Array1<double>> min;  // offset added after multiplying by scale
    std::pair<double, double> feature_range{0.0, 1.0};

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.data_min, s.data_max, s.scale, s.min, s.feature_range);
    }

    // Refuses a range whose lower end is not below its upper end (a NaN passes).
    static Result<MinMaxScaler> create(double lower, double upper);
    // "feature_range must hold finite bounds": what fit and the setter ask of a
    // range, since a NaN or infinite bound makes every output NaN.
    static Status check_finite_range(std::pair<double, double> range);
    // What the setter asks of a new range: create's order, then finite bounds.
    static Status check_new_range(std::pair<double, double> range);

    Status fit(MatrixView<double> X);
    Result<Array2<double>> transform(MatrixView<double> X) const;
    Result<Array2<double>> inverse_transform(MatrixView<double> X) const;
};

}  // namespace velmoran
