// A surrogate for black-box optimisation: a ridge regression predicts the
// objective of a point, a distance ratio to the observed points says how
// unexplored it is, and suggest_next picks the candidate with the largest
// mean + kappa * uncertainty.
#pragma once

#include "core/linear/least_squares.hpp"

namespace velmoran::meta {

// Its own state record: the ridge record, the observed points, their targets, kappa.
struct SurrogateOptimizer {
    Ridge model;
    std::vector<Array1<double>> X_eval;
    std::vector<double> y_eval;  // persisted; the targets reach the surrogate only through the fit
    double kappa = 1.96;

    // The surrogate's own messages; every other one is the ridge's.
    static constexpr const char* inconsistent_state = "Inconsistent model state";
    static constexpr const char* no_candidates = "X_candidates has no rows to choose from";

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.model, s.X_eval, s.y_eval, s.kappa);
    }

    // Fits the ridge, then replaces the observations by X's rows and y.
    Status fit(MatrixView<double> X, VectorView<double> y);
    Result<Array1<double>> mean_predict(MatrixView<double> X) const { return model.predict(X); }
    // Smallest over largest distance to the observed points (NaN distances
    // skipped); 1 with none observed, 0 when all lie closer than 1e-12.
    Result<double> compute_uncertainty(VectorView<double> point) const;
    Result<Array1<double>> uncertainty(MatrixView<double> X) const;
    // The first row of the largest score; a NaN score is never taken.
    Result<std::size_t> suggest_next(MatrixView<double> X) const;
};

}  // namespace velmoran::meta
