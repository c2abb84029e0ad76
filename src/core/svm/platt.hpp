// Platt's sigmoid: the probability of a binary machine's +1 class for decision
// value f, 1 / (1 + exp(A f + B)), with A and B fitted to the decision values and
// labels of the training rows.
#pragma once

#include <cmath>
#include <cstdint>

namespace velmoran {

// Fits A and B to n decision values and labels (positive means the +1 class) by
// maximum likelihood against the prior-corrected targets (N+ + 1) / (N+ + 2) and
// 1 / (N- + 2): Newton steps with a backtracking line search, from A = 0 and
// B = ln((N- + 1) / (N+ + 1)), at most 100 of them. The targets keep the optimum
// finite, and every accepted step lowers the objective, so A and B stay finite
// even when the decision values separate the classes. With n = 0, A = B = 0.
void fit_platt_scaling(const double* decision_values, const double* labels, std::int32_t n, double* A,
                       double* B) noexcept;

// Probability of the +1 class for decision value f under the sigmoid (A, B):
// the exponent is held to [-50, 50], a NaN exponent counting as -50.
inline double platt_probability(double A, double B, double f) {
    double z = A * f + B;
    if (std::isnan(z) || z < -50.0) z = -50.0;
    else if (z > 50.0) z = 50.0;
    return 1.0 / (1.0 + std::exp(z));
}

}  // namespace velmoran
