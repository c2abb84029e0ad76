// TSNE: Gaussian input affinities calibrated per sample from the perplexity,
// matched by Student-t affinities in the embedding through 1000 steps of
// gradient descent with momentum and per-coordinate gains.
#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran {
namespace {

// Row i of P: exp(-D^2 beta), beta found by bisection (at most 50 passes) so
// that the row's entropy meets the target, then normalised to sum to 1 when its
// sum is positive. The squared distances are taken relative to the nearest one,
// which leaves the normalised row as it is but keeps the sum from underflowing.
void search_affinities(const Array2<double>& D, std::size_t i, double target, double* p) {
    const std::size_t n = D.shape[0];
    const double* d = D.data.data() + i * n;
    double nearest = INFINITY;
    for (std::size_t j = 0; j < n; ++j)
        if (j != i) nearest = std::min(nearest, d[j] * d[j]);
    double beta = 1.0, low = 0.0, high = INFINITY;
    for (int pass = 0; pass < 50; ++pass) {
        double sum = 0.0, weighted = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double excess = d[j] * d[j] - nearest;
            p[j] = std::exp(-excess * beta);
            sum += p[j];
            weighted += excess * p[j];
        }
        if (sum < 1e-12) break;
        const double entropy = std::log(sum) + beta * weighted / sum;
        if (std::abs(entropy - target) < 1e-5) break;
        if (entropy > target) {  // too flat: narrow the kernel
            low = beta;
            beta = std::isinf(high) ? beta * 2.0 : (beta + high) / 2.0;
        } else {
            high = beta;
            beta = (beta + low) / 2.0;
        }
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

// The Student-t kernels 1 / (1 + |Y_i - Y_j|^2) of row i for j in [begin, end),
// into out[j]; coordinates are summed in order. `columns` holds Y by column, so
// the loops run along j.
void kernel_row(const std::vector<double>& columns, std::size_t n, std::size_t m, std::size_t i, std::size_t begin,
                std::size_t end, double* out) {
    std::fill(out + begin, out + end, 0.0);
    for (std::size_t c = 0; c < m; ++c) {
        const double* y = columns.data() + c * n;
        const double yi = y[i];
        for (std::size_t j = begin; j < end; ++j) out[j] += (yi - y[j]) * (yi - y[j]);
    }
    for (std::size_t j = begin; j < end; ++j) out[j] = 1.0 / (1.0 + out[j]);
}

// grad[c] = the sum over j != i, in order, of factor[j] (Y[i][c] - Y[j][c]). With
// the width M known at compile time the M sums advance together (M independent
// chains of additions); M = 0 takes the width m at run time, one sum after another.
template <std::size_t M>
void gather(const std::vector<double>& columns, std::size_t n, std::size_t m, std::size_t i, const double* factor,
            double* grad) {
    const std::size_t width = M ? M : m;
    const std::size_t group = M ? M : 1;
    for (std::size_t first = 0; first < width; first += group) {
        double g[group] = {};
        auto add = [&](std::size_t j) {
            for (std::size_t c = 0; c < group; ++c)
                g[c] += factor[j] * (columns[(first + c) * n + i] - columns[(first + c) * n + j]);
        };
        for (std::size_t j = 0; j < i; ++j) add(j);
        for (std::size_t j = i + 1; j < n; ++j) add(j);
        for (std::size_t c = 0; c < group; ++c) grad[first + c] = g[c];
    }
}

// The search matches exp of the row entropy to half the perplexity, and a row of
// n - 1 neighbours reaches at most n - 1 (a flat kernel): past that every row
// stays flat, the gradient vanishes and the random start would come back as
// the embedding. A lone sample has no neighbours to match.
Status check_perplexity(double perplexity, std::size_t n) {
    if (n >= 2 && 0.5 * perplexity > double(n - 1))
        return fail(format("perplexity={} is too large for n_samples={}: it must be at most 2 * (n_samples - 1) = {}",
                           perplexity, n, 2 * (n - 1)));
    return {};
}

template <class Gen>
Result<std::vector<double>> embedding(const TSNE& model, MatrixView<double> X, Gen& rng) {
    const std::size_t n = X.rows, m = model.n_components;
    if (n == 0) return std::vector<double>(0);
    VM_TRY(check_perplexity(model.perplexity, n));
    if (m == 0) return std::vector<double>(0);
    Array2<double> P({n, n}, 0.0);
    {
        const Array2<double> D = manifold::pairwise_distances(X);
        const double target = std::log(0.5 * model.perplexity);
        parallel_for_each(0, n, [&](std::size_t i) { search_affinities(D, i, target, P.data.data() + i * n); });
    }
    symmetrise(P);

    std::vector<double> Y = manifold::random_start(n, m, 0.0001, rng);
    std::vector<double> update(n * m, 0.0), gain(n * m, 1.0), grad(n * m), columns(n * m), kernels(n);
    auto gather_rows = [&](auto width) {
        constexpr std::size_t M = decltype(width)::value;
        return [&](std::size_t lo, std::size_t hi, double Z) {
            std::vector<double> factor(n);
            for (std::size_t i = lo; i < hi; ++i) {
                kernel_row(columns, n, m, i, 0, n, factor.data());
                const double* p = P.data.data() + i * n;
                for (std::size_t j = 0; j < n; ++j) {
                    const double q = std::max(factor[j] / Z, 1e-12);
                    factor[j] = (p[j] - q) * factor[j] * 4.0;
                }
                gather<M>(columns, n, m, i, factor.data(), &grad[i * m]);
            }
        };
    };
    for (int iteration = 0; iteration < 1000; ++iteration) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < m; ++c) columns[c * n + i] = Y[i * m + c];
        // Z is one sum over the pairs i < j in order; the kernels are computed again
        // for the gradient rather than stored.
        double Z = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            kernel_row(columns, n, m, i, i + 1, n, kernels.data());
            for (std::size_t j = i + 1; j < n; ++j) Z += 2.0 * kernels[j];
        }
        if (Z < 1e-12) break;
        auto run = [&](auto rows_of) {
            parallel_for(0, n, [&](std::size_t lo, std::size_t hi) { rows_of(lo, hi, Z); });
        };
        switch (m) {
            case 1:
                run(gather_rows(std::integral_constant<std::size_t, 1>{}));
                break;
            case 2:
                run(gather_rows(std::integral_constant<std::size_t, 2>{}));
                break;
            case 3:
                run(gather_rows(std::integral_constant<std::size_t, 3>{}));
                break;
            default:
                run(gather_rows(std::integral_constant<std::size_t, 0>{}));
                break;
        }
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

}  // namespace

VM_MANIFOLD_FIT_TRANSFORM(TSNE, embedding);

}  // namespace velmoran
