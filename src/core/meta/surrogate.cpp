#include "core/meta/surrogate.hpp"

#include <cmath>
#include <limits>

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

Result<double> SurrogateOptimizer::compute_uncertainty(VectorView<double> point) const {
    if (X_eval.empty()) return 1.0;
    double largest = 0.0, smallest = std::numeric_limits<double>::max();
    for (const Array1<double>& x : X_eval) {
        if (x.data.size() != point.size) return fail(inconsistent_state);
        double sum = 0.0;
        for (std::size_t j = 0; j < point.size; ++j) {
            const double d = x.data[j] - point[j];
            sum += d * d;
        }
        const double distance = std::sqrt(sum);
        if (distance > largest) largest = distance;
        if (distance < smallest) smallest = distance;
    }
    if (largest < 1e-12) return 0.0;
    return smallest / largest;
}

Result<Array1<double>> SurrogateOptimizer::uncertainty(MatrixView<double> X) const {
    Array1<double> out({X.rows});
    for (std::size_t i = 0; i < X.rows; ++i) {
        auto u = compute_uncertainty(X.row(i));
        VM_TRY(u);
        out.data[i] = *u;
    }
    return out;
}

Result<std::size_t> SurrogateOptimizer::suggest_next(MatrixView<double> X) const {
    if (X.rows == 0) return fail(no_candidates);
    auto mean = mean_predict(X);
    VM_TRY(mean);
    auto spread = uncertainty(X);
    VM_TRY(spread);
    std::size_t best = 0;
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
