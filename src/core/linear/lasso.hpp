// Lasso: least squares with an L1 penalty, fitted by cyclic coordinate descent
// with soft thresholding.
//
// The struct is its own state record: its fields in declaration order are the
// bytes of its pickle and checkpoint file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct Lasso {
    std::optional<Array1<double>> coef_;
    double intercept_ = 0.0;
    bool fit_intercept = true;
    double alpha = 1.0;  // per sample: the threshold is alpha·n; not range-checked
    std::uint64_t max_iter = 1000;
    double tol = 1e-4;  // descent stops after a sweep whose largest change is below it
    std::optional<std::vector<double>> impute_values;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.coef_, s.intercept_, s.fit_intercept, s.alpha, s.max_iter, s.tol, s.impute_values);
    }

    // The dense fit checks, then descent from zero coefficients on a centred
    // copy of X with NaN replaced by column means. On success coef_, intercept_
    // and impute_values change together; a failed fit changes nothing.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> predict(MatrixView<double> X) const;
    Status predict_in_place(MatrixView<double> X, std::span<double> out) const;
};

}  // namespace velmoran
