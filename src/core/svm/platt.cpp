#include "core/svm/platt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmoran {
namespace {

constexpr int kMaxIterations = 100;
// Added to the Hessian's diagonal: keeps it positive definite when the decision
// values are all alike, without moving the optimum.
constexpr double kRidge = 1e-12;
// Smallest fraction of a Newton step the line search tries before it gives up.
constexpr double kMinStep = 1e-10;
// Armijo's sufficient-decrease fraction.
constexpr double kSufficientDecrease = 1e-4;
// Stops: a gradient no larger than rounding leaves at the optimum, or a full
// Newton step this small in both parameters (taken, then the fit ends).
constexpr double kGradientTolerance = 1e-12;
constexpr double kStepTolerance = 1e-7;

// p = 1 / (1 + exp(z)) and q = 1 - p, neither overflowing nor losing q to rounding.
struct Sigmoid {
    double p, q;
};

Sigmoid sigmoid(double z) {
    const double e = std::exp(-std::abs(z));
    const double r = 1.0 / (1.0 + e);
    return z >= 0.0 ? Sigmoid{e * r, r} : Sigmoid{r, e * r};
}

// The fit's data: decision values, labels, and the target of each label.
struct Problem {
    const double* f;
    const double* labels;
    std::int32_t n;
    double positive_target, negative_target;

    double target(std::int32_t k) const { return labels[k] > 0.0 ? positive_target : negative_target; }

    // Minus the log-likelihood of the targets, sum of t z + ln(1 + exp(-z)) with
    // z = A f + B, written so that exp never overflows.
    double objective(double a, double b) const {
        double total = 0.0;
        for (std::int32_t k = 0; k < n; ++k) {
            const double z = a * f[k] + b, t = target(k);
            total += z >= 0.0 ? t * z + std::log1p(std::exp(-z)) : (t - 1.0) * z + std::log1p(std::exp(z));
        }
        return total;
    }
};

// The objective's gradient (gA, gB) and Hessian at (A, B). The Hessian is held as
// the sums of the weights w = p (1 - p), their weighted mean m of f and scatter
// S about it, so that its determinant comes out as a sum of non-negative terms
// instead of a difference of near-equal products.
struct Derivatives {
    double ga = 0.0, gb = 0.0;
    double weight = 0.0, mean = 0.0, scatter = 0.0;

    Derivatives(const Problem& problem, double a, double b) {
        for (std::int32_t k = 0; k < problem.n; ++k) {
            const double f = problem.f[k];
            const auto [p, q] = sigmoid(a * f + b);
            const double residual = problem.target(k) - p;
            ga += f * residual;
            gb += residual;
            const double w = p * q;
            if (w == 0.0) continue;
            weight += w;
            const double deviation = f - mean;
            mean += deviation * w / weight;
            scatter += w * deviation * (f - mean);
        }
    }

    // Solves H (dA, dB) = -(gA, gB) with the ridge on H's diagonal.
    void newton_step(double& da, double& db) const {
        const double h11 = scatter + mean * mean * weight + kRidge, h22 = weight + kRidge, h21 = mean * weight;
        const double det = scatter * h22 + kRidge * (mean * mean * weight + weight + kRidge);
        da = -(h22 * ga - h21 * gb) / det;
        db = -(h11 * gb - h21 * ga) / det;
    }
};

}  // namespace

void fit_platt_scaling(const double* decision_values, const double* labels, std::int32_t n, double* A,
                       double* B) noexcept {
    double positives = 0.0, negatives = 0.0;
    for (std::int32_t k = 0; k < n; ++k) (labels[k] > 0.0 ? positives : negatives) += 1.0;
    const Problem problem{decision_values, labels, n, (positives + 1.0) / (positives + 2.0), 1.0 / (negatives + 2.0)};
    double a = 0.0;
    double b = std::log((negatives + 1.0) / (positives + 1.0));
    double value = problem.objective(a, b);
    for (int iteration = 0; n > 0 && iteration < kMaxIterations; ++iteration) {
        const Derivatives at(problem, a, b);
        if (std::max(std::abs(at.ga), std::abs(at.gb)) < kGradientTolerance) break;
        double da, db;
        at.newton_step(da, db);
        const double slope = at.ga * da + at.gb * db;
        if (!(slope < 0.0)) break;  // rounding (or a NaN decision value) left no way down
        if (std::abs(da) < kStepTolerance && std::abs(db) < kStepTolerance) {
            // So close that the objective's rounding would hide the decrease a
            // line search looks for: the last step is Newton's own.
            a += da;
            b += db;
            break;
        }
        // Halve the step until the objective falls enough.
        double step = 1.0, next_a = a, next_b = b, next_value = value;
        for (; step >= kMinStep; step /= 2.0) {
            next_a = a + step * da;
            next_b = b + step * db;
            next_value = problem.objective(next_a, next_b);
            if (next_value <= value + kSufficientDecrease * step * slope) break;
        }
        if (step < kMinStep) break;
        a = next_a;
        b = next_b;
        value = next_value;
    }
    *A = a;
    *B = b;
}

}  // namespace velmoran
