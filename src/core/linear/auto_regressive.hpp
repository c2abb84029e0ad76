// An autoregressive model of a fixed order for one time series: each value is
// an intercept plus a weighted sum of the `lags` values before it, weighted by
// ordinary least squares over every complete window; forecasts feed back into
// the history one step at a time. Never persisted.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct AutoRegressive {
    std::optional<Array1<double>> coef;  // weights of lag 1, 2, ..., lags
    std::uint64_t lags = 1;
    double intercept = 0.0;

    // "Not enough data: ..." unless y holds at least 2 x lags + 1 values (as many
    // windows as unknowns); "Input contains NaN or infinity values"; "Input
    // values overflow: ..." when a finite series gives coefficients that are
    // not. Lag windows that are collinear, or nearly so (a constant series, a
    // straight line), are fitted as LinearRegression fits them: the weights of
    // least norm. A failed fit changes nothing.
    Status fit(VectorView<double> y);

    // `steps` forecasts following `last_y` (the most recent values, in time
    // order), each appended to the history of the next. "Not fitted" before a
    // fit; "Input contains NaN or infinity values" in last_y; "Not enough
    // history: ..." when forecasting from fewer than `lags` values.
    Result<Array1<double>> predict(std::uint64_t steps, VectorView<double> last_y) const;
};

}  // namespace velmoran
