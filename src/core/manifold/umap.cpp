// UMAP: exponential memberships over each sample's nearest neighbours, joined by
// a fuzzy union, and a small random embedding laid out over 200 epochs by pulls
// along the weighted edges and pushes away from randomly drawn samples.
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

// Squared distance between two embedded samples, coordinates in order.
double squared_gap(const double* a, const double* b, std::size_t m) {
    double q2 = 0.0;
    for (std::size_t c = 0; c < m; ++c) q2 += (a[c] - b[c]) * (a[c] - b[c]);
    return q2;
}

// Steps further than this per coordinate are cut short: a near-coincident pair's
// repulsion would otherwise throw a sample across the whole embedding.
double clipped(double step) { return std::clamp(step, -4.0, 4.0); }

template <class Gen>
Result<std::vector<double>> embedding(const UMAP& model, MatrixView<double> X, Gen& rng) {
    const std::size_t n = X.rows, m = model.n_components;
    if (n == 0 || m == 0) return std::vector<double>(0);
    const std::size_t k = std::min(n - 1, model.n_neighbors);
    Edges edges;
    {
        const Array2<double> D = manifold::pairwise_distances(X);
        Edges W(n);
        parallel_for_each(0, n, [&](std::size_t i) { W[i] = memberships(D, i, k); });
        edges = fuzzy_union(W);
    }
    std::vector<double> Y = manifold::random_start(n, m, 0.01, rng);
    // Stochastic descent in place: each visit of an edge (i, j) pulls i and j
    // together by the attractive term, then pushes i away from five samples drawn
    // at random by the repulsive term of the cross-entropy; the step shrinks
    // linearly to zero over the epochs.
    constexpr int epochs = 200, negatives = 5;
    for (int epoch = 0; epoch < epochs; ++epoch) {
        const double rate = 1.0 - double(epoch) / double(epochs);
        for (std::size_t i = 0; i < n; ++i) {
            double* yi = &Y[i * m];
            for (auto [j, w] : edges[i]) {
                double* yj = &Y[j * m];
                const double f = w * (1.0 / (1.0 + squared_gap(yi, yj, m))) * 2.0;
                for (std::size_t c = 0; c < m; ++c) {
                    const double step = rate * clipped((yi[c] - yj[c]) * f);
                    yi[c] -= step;
                    yj[c] += step;
                }
                for (int s = 0; s < negatives; ++s) {
                    const double* yk = &Y[rng.bounded_u64(n) * m];
                    const double q2 = squared_gap(yi, yk, m);
                    if (!(q2 > 0.0)) continue;  // the sample itself, or one on the same spot
                    // 0.001 bounds the push between samples that nearly coincide.
                    const double push = 2.0 / ((0.001 + q2) * (1.0 + q2));
                    for (std::size_t c = 0; c < m; ++c) yi[c] += rate * clipped((yi[c] - yk[c]) * push);
                }
            }
        }
    }
    return manifold::finite_embedding(std::move(Y));
}

}  // namespace

VM_MANIFOLD_FIT_TRANSFORM(UMAP, embedding);

}  // namespace velmoran
