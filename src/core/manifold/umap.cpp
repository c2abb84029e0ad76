// UMAP: exponential memberships over each sample's nearest neighbours, joined by
// a fuzzy union, and a small random embedding pulled together along the weighted
// edges for 200 epochs (attractive forces only).
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran {
namespace {

using Edges = std::vector<std::vector<std::pair<std::size_t, double>>>;  // (j, weight), j ascending

// Row i's memberships exp(-d / sigma) over the first k + 1 entries of its
// neighbour order (itself excluded), sigma the mean distance at positions 1 .. k.
std::vector<std::pair<std::size_t, double>> memberships(const Array2<double>& D, std::size_t i, std::size_t k) {
    const std::size_t n = D.shape[0];
    const std::span<const double> row(D.data.data() + i * n, n);
    std::vector<std::size_t> order;
    manifold::nearest(row, k + 1, order);
    double sigma = 0.0;
    for (std::size_t a = 1; a <= k; ++a) sigma += row[order[a]];
    sigma /= double(k);
    sigma = sigma > 1e-12 ? sigma : 1e-12;  // k = 0 gives NaN, hence 1e-12
    std::vector<std::pair<std::size_t, double>> weights;
    for (std::size_t j : order)
        if (j != i) weights.emplace_back(j, std::exp(-row[j] / sigma));
    std::sort(weights.begin(), weights.end());
    return weights;
}

double weight_to(const std::vector<std::pair<std::size_t, double>>& row, std::size_t j) {
    auto it = std::lower_bound(row.begin(), row.end(), std::pair<std::size_t, double>(j, -INFINITY));
    return it != row.end() && it->first == j ? it->second : 0.0;
}

// The fuzzy union W + W^T - W o W^T, keeping only weights the epochs use (>= 1e-12).
Edges fuzzy_union(const Edges& W) {
    const std::size_t n = W.size();
    Edges incoming(n);
    for (std::size_t i = 0; i < n; ++i)
        for (auto [j, w] : W[i]) incoming[j].emplace_back(i, w);
    Edges joined(n);
    parallel_for_each(0, n, [&](std::size_t a) {
        std::vector<std::size_t> others;
        for (auto [b, w] : W[a]) others.push_back(b);
        for (auto [b, w] : incoming[a]) others.push_back(b);
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        for (std::size_t b : others) {
            const double ab = weight_to(W[a], b), ba = weight_to(W[b], a);
            const double w = ab + ba - ab * ba;
            if (!(w < 1e-12)) joined[a].emplace_back(b, w);
        }
    });
    return joined;
}

// Attraction along edge (i, j) as seen from i: (Y[i] - Y[j]) times 2w / (1 + q2).
double pull(const double* yi, const double* yj, std::size_t m, double w) {
    double q2 = 0.0;
    for (std::size_t c = 0; c < m; ++c) q2 += (yi[c] - yj[c]) * (yi[c] - yj[c]);
    return w * (1.0 / (1.0 + q2)) * 2.0;
}

}  // namespace

template <class Gen>
Result<std::vector<double>> UMAP::fit_transform(std::span<const double> data, std::size_t rows, std::size_t cols,
                                                Gen& rng) const {
    auto X = manifold::finite_samples(data, rows, cols);
    if (!X) return std::move(X).error();
    const std::size_t n = rows, m = n_components;
    if (n == 0 || m == 0) return std::vector<double>(0);
    const std::size_t k = std::min(n - 1, n_neighbors);
    Edges edges;
    {
        const Array2<double> D = manifold::pairwise_distances(*X);
        Edges W(n);
        parallel_for_each(0, n, [&](std::size_t i) { W[i] = memberships(D, i, k); });
        edges = fuzzy_union(W);
    }
    std::vector<double> Y = manifold::random_start(n, m, 0.01, rng);
    std::vector<double> grad(n * m);
    for (int epoch = 0; epoch < 200; ++epoch) {
        // Row r's gradient gathers, in the order a pass over all pairs (i, j) in
        // index order would add them: the visits (i, r) with i < r, then (r, j),
        // then (i, r) with i > r.
        parallel_for_each(0, n, [&](std::size_t r) {
            const double* yr = &Y[r * m];
            double* g = &grad[r * m];
            std::fill(g, g + m, 0.0);
            const auto& row = edges[r];
            auto visit_as_target = [&](std::size_t j, double w) {
                const double* yj = &Y[j * m];
                const double f = pull(yj, yr, m, w);
                for (std::size_t c = 0; c < m; ++c) g[c] -= (yj[c] - yr[c]) * f;
            };
            for (auto [j, w] : row)
                if (j < r) visit_as_target(j, w);
            for (auto [j, w] : row) {
                const double* yj = &Y[j * m];
                const double f = pull(yr, yj, m, w);
                for (std::size_t c = 0; c < m; ++c) g[c] += (yr[c] - yj[c]) * f;
            }
            for (auto [j, w] : row)
                if (j > r) visit_as_target(j, w);
        });
        for (std::size_t e = 0; e < n * m; ++e) Y[e] -= grad[e];
    }
    return manifold::finite_embedding(std::move(Y));
}

VM_MANIFOLD_FIT_TRANSFORM(UMAP);

}  // namespace velmoran
