/*
 * Fits the ridge surrogate and stores copies of the observed rows and targets. Candidates are
 * scored by a distance ratio to those stored rows, and the one with the largest predicted mean
 * plus kappa times that ratio is chosen. fit trains a copy of the ridge and commits the model,
 * points and targets only after that fit succeeds, so a failed fit leaves the optimiser unchanged.
 */
#include "core/meta/surrogate.hpp"

#include "core/meta/distance_spread.hpp"

namespace velmoran::meta {

Status SurrogateOptimizer::fit(MatrixView<double> X, VectorView<double> y) {
    Ridge fitted = model;
    VM_TRY(fitted.fit(X, y));
    std::vector<Array1<double>> points;
    points.reserve(X.rows);
    for (std::size_t i = 0; i < X.rows; ++i) {
        Array1<double> p({X.cols});
        for (std::size_t j = 0; j < X.cols; ++j) p.data[j] = X(i, j);
        points.push_back(std::move(p));
    }
    std::vector<double> targets(y.size);
    for (std::size_t i = 0; i < y.size; ++i) targets[i] = y[i];
    model = std::move(fitted);
    X_eval = std::move(points);
    y_eval = std::move(targets);
    return {};
}

namespace {

double uncertainty_of(const DistanceSpread& spread) {
    // A largest distance under 1e-12 means every distance is about zero, so 0 is returned rather
    // than dividing by it.
    if (spread.largest < 1e-12) return 0.0;
    return spread.smallest / spread.largest;
}

}  // namespace

Result<double> SurrogateOptimizer::compute_uncertainty(VectorView<double> point) const {
    // The point is viewed as a one-row matrix over the same memory; the row stride is never
    // stepped, since there is only one row.
    const MatrixView<double> row{point.data, 1, point.size, std::ptrdiff_t(point.size) * point.stride, point.stride};
    auto u = uncertainty(row);
    VM_TRY(u);
    return u->data[0];
}

Result<Array1<double>> SurrogateOptimizer::uncertainty(MatrixView<double> X) const {
    Array1<double> out({X.rows}, 1.0);
    if (X_eval.empty() || X.rows == 0) return out;
    for (const Array1<double>& x : X_eval)
        if (x.data.size() != X.cols) return fail(inconsistent_state);
    const std::vector<DistanceSpread> spreads = distance_spreads(X, X_eval);
    for (std::size_t i = 0; i < X.rows; ++i) out.data[i] = uncertainty_of(spreads[i]);
    return out;
}

Result<std::size_t> SurrogateOptimizer::suggest_next(MatrixView<double> X) const {
    if (X.rows == 0) return fail(no_candidates);
    auto mean = mean_predict(X);
    VM_TRY(mean);
    auto spread = uncertainty(X);
    VM_TRY(spread);
    std::size_t best = 0;
    // Because the comparison is a strict >, ties keep the earlier index, and a NaN score never
    // replaces the best.
    double best_score = mean->data[0] + spread->data[0] * kappa;
    for (std::size_t i = 1; i < X.rows; ++i) {
        const double score = mean->data[i] + spread->data[i] * kappa;
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

}  // namespace velmoran::meta
