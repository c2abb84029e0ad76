// Isomap: shortest paths along the undirected k-neighbour graph, squared and
// double-centred, and the leading eigenvectors of the result as coordinates.
#include <algorithm>
#include <limits>
#include <queue>
#include <utility>

#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/shared.hpp"

namespace velmoran {
namespace {

using Edges = std::vector<std::vector<std::pair<std::size_t, double>>>;

// Each sample links to the first n_neighbors + 1 entries of its neighbour order
// (itself excluded), and every link runs both ways.
Edges neighbour_graph(const Array2<double>& D, std::size_t n_neighbors) {
    const std::size_t n = D.shape[0];
    Edges edges(n);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) {
        const std::span<const double> row(D.data.data() + i * n, n);
        manifold::nearest(row, std::min(n_neighbors, n - 1) + 1, order);
        for (std::size_t j : order) {
            if (j == i) continue;
            edges[i].emplace_back(j, row[j]);
            edges[j].emplace_back(i, row[j]);
        }
    }
    for (auto& links : edges) {  // a pair listed from both ends is one edge
        std::sort(links.begin(), links.end());
        links.erase(std::unique(links.begin(), links.end()), links.end());
    }
    return edges;
}

bool connected(const Edges& edges) {
    std::vector<bool> seen(edges.size(), false);
    std::vector<std::size_t> stack{0};
    seen[0] = true;
    std::size_t reached = 1;
    while (!stack.empty()) {
        const std::size_t a = stack.back();
        stack.pop_back();
        for (auto [b, d] : edges[a])
            if (!seen[b]) {
                seen[b] = true;
                ++reached;
                stack.push_back(b);
            }
    }
    return reached == edges.size();
}

// Shortest path lengths from every source (one search per source on the pool),
// made exactly symmetric from the upper triangle; the diagonal is 0.
Array2<double> shortest_paths(const Edges& edges) {
    const std::size_t n = edges.size();
    Array2<double> P({n, n}, std::numeric_limits<double>::infinity());
    double* p = P.data.data();
    parallel_for_each(0, n, [&](std::size_t source) {
        double* dist = p + source * n;
        using Item = std::pair<double, std::size_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        dist[source] = 0.0;
        queue.emplace(0.0, source);
        while (!queue.empty()) {
            auto [d, a] = queue.top();
            queue.pop();
            if (d > dist[a]) continue;
            for (auto [b, length] : edges[a])
                if (d + length < dist[b]) {
                    dist[b] = d + length;
                    queue.emplace(dist[b], b);
                }
        }
    });
    parallel_for_each(0, n, [&](std::size_t i) {
        for (std::size_t j = 0; j < i; ++j) p[i * n + j] = p[j * n + i];
    });
    return P;
}

// S = P squared elementwise, then -0.5 (H S H) with H = I - 1/n: the row and
// column means subtracted and the grand mean added back (S is symmetric, so one
// set of means serves, and B comes out exactly symmetric).
void double_centre_squares(Array2<double>& P) {
    const std::size_t n = P.shape[0];
    double* s = P.data.data();
    for (double& x : P.data) x *= x;
    const double inv_n = 1.0 / double(n);
    std::vector<double> mean(n, 0.0);
    parallel_for_each(0, n, [&](std::size_t i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) sum += s[i * n + j];
        mean[i] = sum * inv_n;
    });
    double grand = 0.0;
    for (double m : mean) grand += m;
    grand *= inv_n;
    parallel_for_each(0, n, [&](std::size_t i) {
        for (std::size_t j = 0; j < n; ++j) s[i * n + j] = -0.5 * (s[i * n + j] - (mean[i] + mean[j]) + grand);
    });
}

template <class Gen>
Result<std::vector<double>> embedding(const Isomap& model, MatrixView<double> X, Gen& rng) {
    if (X.rows == 0) return std::vector<double>{};
    Edges edges = neighbour_graph(manifold::pairwise_distances(X), model.n_neighbors);
    if (!connected(edges)) return fail("Neighbour graph is not connected; increase n_neighbors");
    Array2<double> B = shortest_paths(edges);
    double_centre_squares(B);
    return manifold::finite_embedding(std::move(manifold::power_eigen(B, model.n_components, rng).vectors.data));
}

}  // namespace

VM_MANIFOLD_FIT_TRANSFORM(Isomap, embedding, true);

}  // namespace velmoran
