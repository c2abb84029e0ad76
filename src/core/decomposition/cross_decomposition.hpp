// Cross decomposition: minimum-norm least-squares regression of Y on X
// (PLSRegression), and the leading singular pairs of the cross-covariance of X
// and Y (CCA). CCA takes its power-iteration decomposition from the calling
// thread's generator; PLSRegression draws nothing (see pls_least_squares.hpp).
#pragma once

#include <cstddef>
#include <optional>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The settings both classes accept; only CCA reads n_components.
struct CrossDecompositionSettings {
    std::size_t n_components = 2;
    bool scale = true;
    std::size_t max_iter = 500;
    double tol = 1e-6;
    bool copy = true;
};

struct PLSRegression {
    CrossDecompositionSettings settings;         // stored, not read
    std::optional<Array2<double>> coefficients;  // p x q, on centred data
    std::optional<Array1<double>> x_mean;
    std::optional<Array1<double>> y_mean;

    // NaN or infinity in X or Y ("Input contains NaN or infinity values") and
    // finite X and Y whose products overflow are refused. On failure the fitted
    // fields stay as they were.
    Status fit(MatrixView<double> X, MatrixView<double> Y);
    Result<Array2<double>> predict(MatrixView<double> X) const;
};

struct CCA {
    CrossDecompositionSettings settings;         // only n_components is read
    std::optional<Array2<double>> coefficients;  // p x q, the sum of the pairs' outer products

    // As PLSRegression's fit.
    Status fit(MatrixView<double> X, MatrixView<double> Y);
    // X times the coefficients: no centring, no intercept.
    Result<Array2<double>> predict(MatrixView<double> X) const;
};

}  // namespace velmoran
