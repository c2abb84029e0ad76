// One copy of a single-output regressor per target column; predictions are
// stacked as columns.
#pragma once

#include "core/base/format.hpp"
#include "core/base/validate.hpp"
#include "core/meta/estimator_ops.hpp"

namespace velmoran::meta {

template <Estimator E>
struct MultiOutputRegressor {
    using Samples = typename E::Samples;

    E estimator;  // the prototype: cloned by fit, never fitted itself
    std::vector<E> estimators;
    std::size_t n_features = 0;  // the width of the X the estimators were fitted on

    // Fits fresh clones and takes them only when every column fitted: a fit that
    // fails, or that a callback interrupts, leaves the estimators as they were.
    Status fit(const Samples& X, MatrixView<double> Y) {
        if (Y.rows != X.rows)
            return fail(format("Sample count mismatch: X has {} rows, y has {} rows", X.rows, Y.rows));
        if (X.rows == 0) return fail("Input array is empty");
        std::vector<E> fitted;
        fitted.reserve(Y.cols);
        std::vector<double> column(Y.rows);
        for (std::size_t j = 0; j < Y.cols; ++j) {
            auto clone = estimator.clone();
            VM_TRY(clone);
            for (std::size_t i = 0; i < Y.rows; ++i) column[i] = Y(i, j);
            VM_TRY(clone->fit(X, VectorView<double>{column.data(), column.size(), 1}));
            fitted.push_back(std::move(*clone));
        }
        estimators.swap(fitted);
        n_features = X.cols;
        return {};
    }

    Result<NdArray<double, 2>> predict(const Samples& X) const {
        VM_TRY(check_fitted_as(!estimators.empty(), "Estimator not fitted"));
        VM_TRY(check_feature_count(n_features, X.cols));
        NdArray<double, 2> out({X.rows, estimators.size()}, 0.0);
        for (std::size_t j = 0; j < estimators.size(); ++j) {
            auto p = estimators[j].predict(X);
            VM_TRY(p);
            if (p->size() != X.rows && p->size() != 1)
                return fail(format("Prediction has {} values for {} rows", p->size(), X.rows));
            for (std::size_t i = 0; i < X.rows; ++i) out.data[i * estimators.size() + j] = (*p)[p->size() == 1 ? 0 : i];
        }
        return out;
    }
};

}  // namespace velmoran::meta
