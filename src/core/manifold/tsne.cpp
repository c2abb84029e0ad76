// TSNE: Gaussian input affinities calibrated per sample from the perplexity,
// matched by Student-t affinities in the embedding through 1000 steps of
// gradient descent with momentum and per-coordinate gains.
#include <algorithm>
#include <cmath>

#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran {
namespace {

// Row i of P: exp(-D^2 beta) with beta searched (at most 50 passes) towards the
// target, then normalised to sum to 1 when its sum is positive.
void search_affinities(const Array2<double>& D, std::size_t i, double target, double* p) {
    const std::size_t n = D.shape[0];
    const double* d = D.data.data() + i * n;
    double squares = 0.0;
    for (std::size_t j = 0; j < n; ++j)
        if (d[j] * d[j] > 0) squares += d[j] * d[j];
    double beta = 1.0;
    for (int pass = 0; pass < 50; ++pass) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            p[j] = std::exp(-d[j] * d[j] * beta);
            sum += p[j];
        }
        if (sum < 1e-12) break;
        const double entropy = std::log(std::log(sum) - beta * squares / sum);
        if (std::isnan(entropy)) break;
        beta *= entropy / target;
        if (beta < 0) beta = 1.0;
    }
    double total = 0.0;
    for (std::size_t j = 0; j < n; ++j) total += p[j];
    if (total > 0)
        for (std::size_t j = 0; j < n; ++j) p[j] /= total;
}

// Symmetric joint affinities (P + P^T) / 2n, floored at 1e-12 (NaN included).
void symmetrise(Array2<double>& P) {
    const std::size_t n = P.shape[0];
    double* p = P.data.data();
    parallel_for_each(0, n, [&](std::size_t i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const double v = (p[i * n + j] + p[j * n + i]) / (2.0 * double(n));
            p[i * n + j] = v > 1e-12 ? v : 1e-12;
        }
    });
    parallel_for_each(0, n, [&](std::size_t i) {
        for (std::size_t j = 0; j < i; ++j) p[i * n + j] = p[j * n + i];
    });
}

bool negative(double x) { return std::signbit(x); }

}  // namespace

template <class Gen>
Result<std::vector<double>> TSNE::fit_transform(std::span<const double> data, std::size_t rows, std::size_t cols,
                                                Gen& rng) const {
    auto X = manifold::samples(data, rows, cols);
    if (!X) return std::move(X).error();
    const std::size_t n = rows, m = n_components;
    if (n == 0 || m == 0) return std::vector<double>(0);
    Array2<double> P({n, n}, 0.0);
    {
        const Array2<double> D = manifold::pairwise_distances(*X);
        const double target = std::log(0.5 * perplexity);
        parallel_for_each(0, n, [&](std::size_t i) { search_affinities(D, i, target, P.data.data() + i * n); });
    }
    symmetrise(P);

    std::vector<double> Y = manifold::random_start(n, m, 0.0001, rng);
    std::vector<double> update(n * m, 0.0), gain(n * m, 1.0), grad(n * m);
    Array2<double> kernel({n, n}, 0.0);
    double* num = kernel.data.data();
    const double* p = P.data.data();
    for (int iteration = 0; iteration < 1000; ++iteration) {
        // Both halves of each row computed on the pool ((a - b)^2 == (b - a)^2
        // exactly, so the halves agree); Z is summed in pair order.
        parallel_for_each(0, n, [&](std::size_t i) {
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                double q2 = 0.0;
                for (std::size_t c = 0; c < m; ++c) q2 += (Y[i * m + c] - Y[j * m + c]) * (Y[i * m + c] - Y[j * m + c]);
                num[i * n + j] = 1.0 / (1.0 + q2);
            }
        });
        double Z = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) Z += 2.0 * num[i * n + j];
        if (Z < 1e-12) break;
        parallel_for_each(0, n, [&](std::size_t i) {
            double* g = &grad[i * m];
            std::fill(g, g + m, 0.0);
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                const double q = std::max(num[i * n + j] / Z, 1e-12);
                const double factor = (p[i * n + j] - q) * q * 4.0;
                for (std::size_t c = 0; c < m; ++c) g[c] += factor * (Y[i * m + c] - Y[j * m + c]);
            }
        });
        for (std::size_t e = 0; e < n * m; ++e) {
            const double g = grad[e];
            const bool flipped = std::isnan(g) || std::isnan(update[e]) || negative(g) != negative(update[e]);
            gain[e] = flipped ? gain[e] + 0.2 : gain[e] * 0.8;
            gain[e] = std::max(gain[e], 0.01);
            update[e] = g * (gain[e] * -200.0) + update[e] * 0.5;
            Y[e] += update[e];
        }
    }
    return Y;
}

template Result<std::vector<double>> TSNE::fit_transform(std::span<const double>, std::size_t, std::size_t,
                                                         SeededRng&) const;
template Result<std::vector<double>> TSNE::fit_transform(std::span<const double>, std::size_t, std::size_t,
                                                         ThreadRng&) const;

}  // namespace velmoran
