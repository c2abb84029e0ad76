#include "core/svm/platt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmoran {
namespace {

// The likelihood's gradient at (A, B) against the prior-corrected targets.
std::pair<double, double> gradient(const std::vector<double>& f, const std::vector<double>& labels, double A,
                                   double B) {
    double positives = 0.0;
    for (double label : labels) positives += label > 0.0 ? 1.0 : 0.0;
    const double negatives = double(labels.size()) - positives;
    double gA = 0.0, gB = 0.0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        const double t = labels[k] > 0.0 ? (positives + 1.0) / (positives + 2.0) : 1.0 / (negatives + 2.0);
        const double p = platt_probability(A, B, f[k]);
        gA += f[k] * (t - p);
        gB += t - p;
    }
    return {gA, gB};
}

TEST(PlattScaling, NoValuesGiveTheStartingPoint) {
    double A = 1.0, B = 1.0;
    fit_platt_scaling(nullptr, nullptr, 0, &A, &B);
    EXPECT_EQ(A, 0.0);
    EXPECT_EQ(B, 0.0);
}

// At convergence the likelihood's gradient vanishes.
TEST(PlattScaling, ConvergesToAStationaryPoint) {
    const std::vector<double> f{2.1, 1.3, 0.4, -0.2, 0.8, -1.1, -0.6, -2.4, 0.1, -0.05};
    const std::vector<double> labels{1, 1, 1, 1, -1, -1, 0, -1, -1, 1};
    double A = 0.0, B = 0.0;
    fit_platt_scaling(f.data(), labels.data(), 10, &A, &B);
    EXPECT_LT(A, 0.0);
    const auto [gA, gB] = gradient(f, labels, A, B);
    EXPECT_NEAR(gA, 0.0, 1e-9);
    EXPECT_NEAR(gB, 0.0, 1e-9);
}

// Decision values that separate the classes, as a machine's training rows on
// and beyond its margins give them: full Newton steps overshoot there and run
// off to |A|, |B| of millions. The fit stays at the finite optimum the targets
// give, and the probability of the +1 class grows with the decision value.
TEST(PlattScaling, SeparatedValuesKeepAFiniteSigmoid) {
    std::vector<double> f, labels;
    for (int k = 0; k < 180; ++k) {
        f.push_back(1.0 + 0.002 * k);
        labels.push_back(1.0);
    }
    for (int k = 0; k < 8; ++k) {
        f.push_back(-1.0 - 0.002 * k);
        labels.push_back(-1.0);
    }
    double A = 0.0, B = 0.0;
    fit_platt_scaling(f.data(), labels.data(), static_cast<std::int32_t>(f.size()), &A, &B);
    EXPECT_LT(A, 0.0);
    EXPECT_GT(A, -10.0);
    EXPECT_LT(std::abs(B), 10.0);
    const auto [gA, gB] = gradient(f, labels, A, B);
    EXPECT_NEAR(gA, 0.0, 1e-9);
    EXPECT_NEAR(gB, 0.0, 1e-9);
    EXPECT_GT(platt_probability(A, B, 1.0), 0.9);
    EXPECT_LT(platt_probability(A, B, -1.0), 0.2);
}

// A NaN decision value (from a kernel that overflowed) leaves no way to improve
// the start: A = 0 and B = ln((N- + 1) / (N+ + 1)).
TEST(PlattScaling, NaNValueKeepsTheStart) {
    const std::vector<double> f{1.0, std::numeric_limits<double>::quiet_NaN(), -1.0};
    const std::vector<double> labels{1, 1, -1};
    double A = 1.0, B = 1.0;
    fit_platt_scaling(f.data(), labels.data(), 3, &A, &B);
    EXPECT_EQ(A, 0.0);
    EXPECT_EQ(B, std::log(2.0 / 3.0));
}

TEST(PlattScaling, ProbabilityExponentIsLimited) {
    EXPECT_EQ(platt_probability(1.0, 0.0, 1e9), 1.0 / (1.0 + std::exp(50.0)));
    EXPECT_EQ(platt_probability(1.0, 0.0, -1e9), 1.0 / (1.0 + std::exp(-50.0)));
    EXPECT_EQ(platt_probability(1.0, 0.0, std::nan("")), 1.0 / (1.0 + std::exp(-50.0)));
}

}  // namespace
}  // namespace velmoran
