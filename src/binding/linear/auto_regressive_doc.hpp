// What help() shows of AutoRegressive (see binding/py/doc.hpp); included by
// auto_regressive_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// A series of n values gives n - lags windows against lags + 1 unknowns. Requiring n - lags >=
// lags + 1 gives the 2 x lags + 1 of the notes, so 24 monthly values allow lags up to 11 (2 x 12 +
// 1 = 25 is too many). In the example, coef 0.5 and intercept 1 continue the series from 2.21875:
// 0.5 x 2.21875 + 1 = 2.109375, then 2.0546875, then 2.02734375, printed as 2.109, 2.055 and
// 2.027. Keep the printed values in step with these numbers whenever the example changes.
inline const py::ClassDoc auto_regressive_doc{
    .summary = "Autoregressive model of a fixed order for one time series.",
    .description =
        "fit models each value of y as intercept + sum of coef[k] * (the value k + 1 steps\n"
        "before it), by least squares over every complete window of the series; predict\n"
        "forecasts step after step, each forecast becoming history for the next.",
    .parameters = {{"lags", "int", "The order: how many earlier values each value is modelled from."}},
    .attributes =
        {
            {"coef", "ndarray of float64, shape (lags,) or None",
             "Weights of lag 1, 2, ..., lags (the most recent value first); None before fit."},
            {"intercept", "float", "The constant term; 0.0 before fit."},
        },
    .methods =
        {
            {"fit",
             "Fit the weights to the series y.",
             {{"y", "ndarray of float64, shape (n_steps,)",
               "The series in time order, at least 2 x lags + 1 values."}}},
            {"predict",
             "Forecast the steps that follow last_y.",
             {{"steps", "int", "How many values to forecast."},
              {"last_y", "ndarray of float64, shape (n,)",
               "The most recent values in time order, at least lags of them; the last\n"
               "lags are used."}},
             {{"", "ndarray of float64, shape (steps,)", "The forecasts, in time order."}}},
        },
    .notes =
        "lags=0 fits the series' mean alone: predict repeats it for every step.\n"
        "\n"
        "fit needs at least 2 x lags + 1 values (two years of monthly data fit at most lags=11):\n"
        "a shorter series leaves fewer windows than unknowns (the intercept and a weight per\n"
        "lag), which no data then determine, and is refused whatever its values. Where the\n"
        "windows are collinear (a constant series, a straight line, a pure sinusoid at more\n"
        "than two lags), many weights fit equally well: fit takes those of least norm, as\n"
        "LinearRegression does, so a straight line of any length gets coef [0.5, 0.5] at lags=2.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import AutoRegressive\n"
        ">>> y = np.array([9.0, 5.5, 3.75, 2.875, 2.4375, 2.21875])  # y[t + 1] = 0.5 * y[t] + 1\n"
        ">>> model = AutoRegressive(lags=1)\n"
        ">>> model.fit(y)\n"
        ">>> print(np.round(model.coef, 3), round(model.intercept, 3))\n"
        "[0.5] 1.0\n"
        ">>> print(np.round(model.predict(3, y), 3))\n"
        "[2.109 2.055 2.027]\n",
};

}  // namespace velmoran::bind
