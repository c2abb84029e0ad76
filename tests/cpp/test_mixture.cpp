/*
 * Tests the Gaussian density, its low-rank covariance form and GaussianMixture against slow
 * references written here. direct_log_prob replays the elimination one system at a time.
 * serial_fit replays D² seeding and expectation-maximisation sample by sample, using the plain
 * density. The fitted model must match these bit for bit on narrow data, and to 1e-8 when rows are
 * fewer than columns and the covariances are held in low-rank form. Each side takes the same seed,
 * so the reference draws from SeededRng in the order the fit must.
 */
#include "core/mixture/gaussian_mixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/rng.hpp"
#include "core/mixture/gaussian_density.hpp"
#include "core/mixture/low_rank_covariance.hpp"

namespace velmoran {
namespace {

// Row-major view over data, which must outlive the view.
MatrixView<double> matrix(const std::vector<double>& data, std::size_t rows, std::size_t cols) {
    return {data.data(), rows, cols, std::ptrdiff_t(cols), 1};
}

// The elimination written out for one system, as the fitted model must behave.
double direct_log_prob(const std::vector<double>& x, const std::vector<double>& mean, std::vector<double> A) {
    const std::size_t d = x.size();
    std::vector<double> diff(d), b(d), y(d);
    // The right-hand side starts as the difference from the mean.
    for (std::size_t j = 0; j < d; ++j) b[j] = diff[j] = x[j] - mean[j];
    for (std::size_t f = 0; f < d; ++f) {
        const double g = A[f * d + f];
        // Skips a pivot below 1e-12 in magnitude, or NaN, since the negated test catches it. It
        // also skips the last column, which has no rows below it.
        if (!(std::fabs(g) >= 1e-12 && f + 1 < d)) continue;
        for (std::size_t i = f + 1; i < d; ++i) {
            const double q = A[i * d + f] / g;
            for (std::size_t j = f; j < d; ++j) A[i * d + j] -= q * A[f * d + j];
            b[i] -= q * b[f];
        }
    }
    // Back substitution from the last row; w-- > 0 lets the unsigned index stop after row 0.
    for (std::size_t w = d; w-- > 0;) {
        if (std::fabs(A[w * d + w]) > 1e-12) {
            double t = b[w];
            for (std::size_t k = w + 1; k < d; ++k) t -= A[w * d + k] * y[k];
            y[w] = t / A[w * d + w];
        } else {
            // A skipped pivot leaves that unknown equal to its difference.
            y[w] = diff[w];
        }
    }
    double logdet = 0.0, quad = 0.0;
    // A zero pivot adds log 0, that is minus infinity.
    for (std::size_t k = 0; k < d; ++k) logdet += std::log(std::fabs(A[k * d + k]));
    for (std::size_t j = 0; j < d; ++j) quad += diff[j] * y[j];
    // -0.5·(d·constant + log det + quadratic form).
    return -0.5 * (double(d) * 1.8378770664093453 + logdet + quad);
}

TEST(GaussianDensity, MatchesNumPyOnAPositiveDefiniteCovariance) {
    const std::vector<double> cov{2.0, 0.3, -0.4, 0.3, 1.5, 0.2, -0.4, 0.2, 0.9};
    const std::vector<double> x{0.7, -1.2, 2.0};
    const std::vector<double> mean{0.1, 0.4, 1.1, 99.0};  // longer than x: only the first d are read
    // -0.5 (d ln 2pi + ln det C + diff' C^-1 diff), from numpy.linalg.
    EXPECT_NEAR(multivariate_gaussian_log_prob(x, mean, matrix(cov, 3, 3)), -5.363635710429714, 1e-13);
}

TEST(GaussianDensity, TinyPivotsAreSkipped) {
    // Column 0 is not eliminated and its solution stays the difference; ln 0 enters the sum.
    const std::vector<double> cov{0.0, 1.0, 1.0, 2.0};
    const double got =
        multivariate_gaussian_log_prob(std::vector<double>{1.0, 3.0}, std::vector<double>{0.0, 0.0}, matrix(cov, 2, 2));
    EXPECT_EQ(got, std::numeric_limits<double>::infinity());
    EXPECT_EQ(got, direct_log_prob({1.0, 3.0}, {0.0, 0.0}, cov));
}

// Past 64 columns the elimination runs in blocks of columns on the pool.
TEST(GaussianDensity, ReplayedEliminationIsBitExact) {
    SeededRng rng = SeededRng::from_seed(5);
    // Sizes on both sides of 64 and beyond it, so both the single and blocked paths are compared.
    for (std::size_t d : {1u, 2u, 5u, 9u, 64u, 65u, 150u, 300u}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> A(d * d), x(d), mean(d);
            for (double& v : A) v = rng.unit_f64() * 4.0 - 2.0;
            // Large random systems grow without bound unless their diagonal dominates.
            if (d > 9 && trial % 4 != 1)
                for (std::size_t i = 0; i < d; ++i) A[i * d + i] += double(d);
            // Some systems get a vanishing pivot or a zero column.
            if (trial % 4 == 1) A[0] = 1e-13;
            if (trial % 4 == 2)
                for (std::size_t i = 0; i < d; ++i) A[i * d + d / 2] = 0.0;
            for (double& v : x) v = rng.unit_f64() * 10.0 - 5.0;
            for (double& v : mean) v = rng.unit_f64();
            const double expected = direct_log_prob(x, mean, A);
            const double got = multivariate_gaussian_log_prob(x, mean, matrix(A, d, d));
            // NaN never equals NaN, so both sides only need to be NaN.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(got, expected) << "d=" << d << " trial=" << trial;
            }
        }
    }
}

// The low-rank form of WᵀW / mass + 1e-6·I against the elimination of the whole
// matrix, for rows in the span of W's rows (as a component's own rows are) and rows
// off it, with scatters of rank m - 1 (rows centred) and m.
TEST(LowRankCovariance, MatchesTheEliminationOfTheWholeMatrix) {
    SeededRng rng = SeededRng::from_seed(3);
    const std::size_t m = 12, d = 200;
    for (const bool centred : {true, false}) {
        Array2<double> W({m, d});
        // W is m x d, uniform in [-1, 1).
        for (double& v : W.data) v = rng.unit_f64() * 2.0 - 1.0;
        if (centred) {
            // Centring every column drops the rank of W to m - 1.
            for (std::size_t j = 0; j < d; ++j) {
                double sum = 0.0;
                for (std::size_t t = 0; t < m; ++t) sum += W.data[t * d + j];
                for (std::size_t t = 0; t < m; ++t) W.data[t * d + j] -= sum / double(m);
            }
        }
        const double mass = 7.5;
        std::vector<double> C(d * d, 0.0);
        for (std::size_t t = 0; t < m; ++t)
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j) C[i * d + j] += W.data[t * d + j] * W.data[t * d + i];
        for (double& v : C) v /= mass;
        for (std::size_t i = 0; i < d; ++i) C[i * d + i] += 1e-6;
        const LowRankCovariance low_rank = LowRankCovariance::of_rows(W, mass, 1e-6);
        // scratch is sized by the low-rank object itself.
        std::vector<double> mean(d), rows((m + 2) * d), scratch(low_rank.scratch_size());
        for (double& v : mean) v = rng.unit_f64();
        for (std::size_t t = 0; t < m; ++t)  // in the span: the mean plus a row of W, scaled
            for (std::size_t j = 0; j < d; ++j) rows[t * d + j] = mean[j] + 0.5 * W.data[t * d + j];
        // The last two rows are random, so they lie off the span of W.
        for (std::size_t j = 0; j < 2 * d; ++j) rows[m * d + j] = rng.unit_f64() * 2.0 - 1.0;
        for (std::size_t r = 0; r < m + 2; ++r) {
            const std::span<const double> x(&rows[r * d], d);
            double got = 0.0;
            low_rank.log_probs(x.data(), d, 1, mean.data(), &got, scratch.data());
            const double expected = multivariate_gaussian_log_prob(x, mean, matrix(C, d, d));
            // The tolerance is relative to the magnitude of the expected value.
            EXPECT_NEAR(got, expected, 1e-8 * std::fabs(expected)) << "row " << r << (centred ? " centred" : "");
        }
    }
}

// Expectation-maximisation written serially, sample after sample, from the plain density.
struct SerialMixture {
    // weights holds k entries, means is k x d row-major, and each covs entry is d x d row-major.
    std::vector<double> weights, means;
    std::vector<std::vector<double>> covs;
};

// rng is taken by value so the caller's generator is not advanced.
SerialMixture serial_fit(const std::vector<double>& X, std::size_t n, std::size_t d, std::size_t k,
                         std::size_t max_iter, double tol, SeededRng rng) {
    SerialMixture p;
    p.means.assign(k * d, 0.0);
    // The first mean is a uniformly drawn row.
    const std::size_t first = rng.bounded_u64(n);
    for (std::size_t j = 0; j < d; ++j) p.means[j] = X[first * d + j];
    for (std::size_t i = 1; i < k; ++i) {
        std::vector<double> D(n);
        double total = 0.0;
        for (std::size_t s = 0; s < n; ++s) {
            // Each sample's squared distance to its nearest chosen mean.
            double best = std::numeric_limits<double>::max();
            for (std::size_t c = 0; c < i; ++c) {
                double dist = 0.0;
                for (std::size_t j = 0; j < d; ++j) {
                    const double t = X[s * d + j] - p.means[c * d + j];
                    dist += t * t;
                }
                if (dist < best) best = dist;
            }
            D[s] = best;
        }
        for (double v : D) total += v;
        // If every sample coincides with a chosen mean, seeding stops and the remaining means stay
        // 0.
        if (total < 1e-12) break;
        // Samples a row with probability proportional to D. For example, with D = {1, 3} and r =
        // 2: after sample 0, r = 1; after sample 1, r = -2, so sample 1 is chosen.
        double r = total * rng.unit_f64();
        std::size_t chosen = 0;
        for (std::size_t s = 0; s < n; ++s) {
            r -= D[s];
            if (r <= 0) {
                chosen = s;
                break;
            }
        }
        for (std::size_t j = 0; j < d; ++j) p.means[i * d + j] = X[chosen * d + j];
    }
    // Weights start uniform and every covariance starts as the identity.
    p.weights.assign(k, 1.0 / double(k));
    std::vector<double> identity(d * d, 0.0);
    for (std::size_t j = 0; j < d; ++j) identity[j * d + j] = 1.0;
    p.covs.assign(k, identity);

    auto log_prob = [&](std::size_t s, std::size_t c) {
        return multivariate_gaussian_log_prob(std::span<const double>(&X[s * d], d),
                                              std::span<const double>(&p.means[c * d], d), matrix(p.covs[c], d, d));
    };
    double previous = 0.0;
    std::vector<double> R(n * k), N(k);
    for (std::size_t t = 0; t < max_iter; ++t) {
        for (std::size_t s = 0; s < n; ++s) {
            double m = -INFINITY, S = 0.0;
            // Log responsibilities. The row maximum is subtracted before exp, so at least one term
            // is exp(0) = 1.
            for (std::size_t c = 0; c < k; ++c) R[s * k + c] = log_prob(s, c) + std::log(p.weights[c]);
            for (std::size_t c = 0; c < k; ++c) m = R[s * k + c] > m ? R[s * k + c] : m;
            for (std::size_t c = 0; c < k; ++c) S += R[s * k + c] = std::exp(R[s * k + c] - m);
            if (S > 0)
                for (std::size_t c = 0; c < k; ++c) R[s * k + c] /= S;
        }
        double total = 0.0;
        for (std::size_t c = 0; c < k; ++c) {
            N[c] = 0.0;
            for (std::size_t s = 0; s < n; ++s) N[c] += R[s * k + c];
            total += N[c];
        }
        // New weights are component masses over their total.
        if (total > 0)
            for (std::size_t c = 0; c < k; ++c) p.weights[c] = N[c] / total;
        for (std::size_t c = 0; c < k; ++c) {
            // A component with mass below 1e-12, or NaN, keeps its mean and covariance.
            if (!(N[c] >= 1e-12)) continue;
            for (std::size_t j = 0; j < d; ++j) {
                double sum = 0.0;
                for (std::size_t s = 0; s < n; ++s) sum += R[s * k + c] * X[s * d + j];
                p.means[c * d + j] = sum / N[c];
            }
            std::vector<double> C(d * d, 0.0);
            for (std::size_t s = 0; s < n; ++s) {
                // Responsibilities below 1e-12 add nothing to the covariance.
                if (!(R[s * k + c] >= 1e-12)) continue;
                for (std::size_t i = 0; i < d; ++i)
                    for (std::size_t j = 0; j < d; ++j)
                        C[i * d + j] +=
                            (X[s * d + j] - p.means[c * d + j]) * ((X[s * d + i] - p.means[c * d + i]) * R[s * k + c]);
            }
            for (double& v : C) v /= N[c];
            // 1e-6 on the diagonal keeps each covariance invertible.
            for (std::size_t j = 0; j < d; ++j) C[j * d + j] += 1e-6;
            p.covs[c] = C;
        }
        // Log-likelihood with the updated parameters, summed by log-sum-exp.
        double ll = 0.0;
        for (std::size_t s = 0; s < n; ++s) {
            std::vector<double> a(k);
            double m = -INFINITY, S = 0.0;
            for (std::size_t c = 0; c < k; ++c) a[c] = log_prob(s, c) + std::log(p.weights[c]);
            for (double v : a) m = v > m ? v : m;
            for (double v : a) S += std::exp(v - m);
            ll += m + std::log(S);
        }
        // Stops from the second iteration on when the total log-likelihood changes by less than
        // tol. With tol 0 this never triggers.
        if (t >= 1 && std::fabs(ll - previous) < tol) break;
        previous = ll;
    }
    return p;
}

// Three clusters by s % 3, centred at 0, 4 and 8 with the sign alternating by column, plus uniform
// noise in [0, 3).
std::vector<double> clustered_rows(std::size_t n, std::size_t d) {
    SeededRng rng = SeededRng::from_seed(11);
    std::vector<double> X(n * d);
    for (std::size_t s = 0; s < n; ++s) {
        const double centre = double(s % 3) * 4.0;
        for (std::size_t j = 0; j < d; ++j) X[s * d + j] = centre * double(j % 2 ? 1 : -1) + rng.unit_f64() * 3.0;
    }
    return X;
}

// (components, columns): wide rows take the vector paths, with leftover columns.
using Shape = std::pair<std::size_t, std::size_t>;
class SeededFit : public ::testing::TestWithParam<Shape> {};

TEST_P(SeededFit, MatchesTheSerialComputationBitForBit) {
    const auto [k, d] = GetParam();
    // 5000 rows.
    const std::size_t n = 5000;
    const std::vector<double> X = clustered_rows(n, d);
    GaussianMixture gm;
    gm.n_components = k;
    gm.max_iter = 25;
    gm.tol = 1e-9;
    SeededRng rng = SeededRng::from_seed(42);
    ASSERT_TRUE(gm.fit(matrix(X, n, d), rng).ok());
    const SerialMixture expected = serial_fit(X, n, d, k, gm.max_iter, gm.tol, SeededRng::from_seed(42));
    // Exact equality, so the parallel fit must reduce in serial order.
    EXPECT_EQ(gm.weights->data, expected.weights);
    EXPECT_EQ(gm.means->data, expected.means);
    for (std::size_t c = 0; c < k; ++c)
        EXPECT_EQ(std::get<Array2<double>>((*gm.covariances)[c]).data, expected.covs[c]) << "component " << c;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SeededFit, ::testing::Values(Shape{1, 4}, Shape{3, 4}, Shape{7, 4}, Shape{3, 18}));

double largest_relative_gap(const std::vector<double>& got, const std::vector<double>& expected) {
    double largest = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
        largest = std::max(largest, std::fabs(got[i] - expected[i]) / std::max(std::fabs(expected[i]), 1e-300));
    return largest;
}

// Fewer rows than columns: the covariances are held in low-rank form, and the fit
// gives the weights, means and labels of the d x d elimination to 1e-8.
class WideFit : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WideFit, MatchesTheEliminationOfWholeCovariances) {
    // 20 rows and 300 columns, which puts the covariances in low-rank form.
    const std::size_t k = GetParam(), n = 20, d = 300;
    const std::vector<double> X = clustered_rows(n, d);
    GaussianMixture gm;
    gm.n_components = k;
    gm.max_iter = 6;
    // With tol 0 all 6 iterations run on both sides.
    gm.tol = 0.0;
    SeededRng rng = SeededRng::from_seed(42);
    ASSERT_TRUE(gm.fit(matrix(X, n, d), rng).ok());
    for (const ComponentCovariance& c : *gm.covariances) EXPECT_TRUE(std::holds_alternative<LowRankCovariance>(c));
    const SerialMixture expected = serial_fit(X, n, d, k, gm.max_iter, gm.tol, SeededRng::from_seed(42));
    EXPECT_LT(largest_relative_gap(gm.weights->data, expected.weights), 1e-8);
    EXPECT_LT(largest_relative_gap(gm.means->data, expected.means), 1e-8);
    std::vector<std::uint64_t> labels(n);
    for (std::size_t s = 0; s < n; ++s) {
        double best = -INFINITY;
        for (std::size_t c = 0; c < k; ++c) {
            const double a = multivariate_gaussian_log_prob(std::span<const double>(&X[s * d], d),
                                                            std::span<const double>(&expected.means[c * d], d),
                                                            matrix(expected.covs[c], d, d)) +
                             std::log(expected.weights[c]);
            // Strict > keeps the first component on ties, so predict must break ties the same way.
            if (a > best) best = a, labels[s] = c;
        }
    }
    EXPECT_EQ(*gm.predict(matrix(X, n, d)), labels);
}

INSTANTIATE_TEST_SUITE_P(Components, WideFit, ::testing::Values(1, 3));

TEST(GaussianMixtureSeeding, DrawsFromTheGivenGenerator) {
    // Without iterations the seeded means are stored: the first from a bounded draw,
    // the next from one unit draw each.
    const std::size_t n = 50, d = 2;
    const std::vector<double> X = clustered_rows(n, d);
    GaussianMixture gm;
    gm.n_components = 3;
    // With no iterations, serial_fit only seeds and the stored means are the seeds.
    gm.max_iter = 0;
    SeededRng rng = SeededRng::from_seed(9);
    ASSERT_TRUE(gm.fit(matrix(X, n, d), rng).ok());
    const SerialMixture expected = serial_fit(X, n, d, 3, 0, 0.0, SeededRng::from_seed(9));
    EXPECT_EQ(gm.means->data, expected.means);
    EXPECT_EQ(gm.weights->data, std::vector<double>(3, 1.0 / 3.0));
    // The fit used exactly one bounded and two unit draws.
    SeededRng replay = SeededRng::from_seed(9);
    // One bounded draw picks the first mean, and one unit draw picks each of the other two.
    replay.bounded_u64(n);
    replay.unit_f64();
    replay.unit_f64();
    // The generator states must be equal, so the fit made no other draws.
    EXPECT_EQ(rng.state(), replay.state());
}

}  // namespace
}  // namespace velmoran
