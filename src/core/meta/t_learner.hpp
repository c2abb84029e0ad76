// Conditional average treatment effects from two outcome models: least squares
// on the control rows (treatment 0) and on the treated rows; the effect is the
// treated prediction minus the control prediction.
#pragma once

#include "core/linear/least_squares.hpp"

namespace velmoran::meta {

// Its own state record: the control model's record, then the treated model's.
struct TLearner {
    LinearRegression model_control;
    LinearRegression model_treatment;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.model_control, s.model_treatment);
    }

    // Both models are fitted aside and replaced together: a failed fit changes nothing.
    Status fit(MatrixView<double> x, VectorView<double> treatment, VectorView<double> y);
    Result<Array1<double>> predict_cate(MatrixView<double> x) const;
};

}  // namespace velmoran::meta
