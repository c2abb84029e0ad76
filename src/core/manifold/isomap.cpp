// Isomap: shortest paths along the undirected k-neighbour graph, squared and
// double-centred, and the leading eigenvectors of the result as coordinates.
#include <algorithm>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/scratch_array.hpp"
#include "core/manifold/manifold.hpp"
#include "core/manifold/neighbour_graph.hpp"
#include "core/manifold/shared.hpp"
#include "core/manifold/shortest_paths.hpp"

namespace velmoran {
namespace {

// The squared shortest path lengths S (n x n): the search from sample i gives row
// i, squared from the diagonal on; the rows are written on the pool. The searches
// run over the graph renamed in `order` (sample order[q] is q there), which keeps
// the samples one search reaches in turn close together in memory.
void squared_paths_above_diagonal(const manifold::NeighbourGraph& graph, const std::vector<std::uint32_t>& order,
                                  double* s) {
    const std::size_t n = graph.nodes();
    const manifold::NeighbourGraph near = manifold::renamed(graph, order);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        manifold::ShortestPaths paths(n);
        std::vector<double> dist(n);
        for (std::size_t q = lo; q < hi; ++q) {
            std::fill(dist.begin(), dist.end(), std::numeric_limits<double>::infinity());
            paths.from(near, q, dist.data());
            const std::size_t i = order[q];
            double* row = s + i * n;
            for (std::size_t r = 0; r < n; ++r) row[order[r]] = dist[r];
            for (std::size_t j = i; j < n; ++j) row[j] *= row[j];
        }
    });
}

// Copies the upper triangle of S to the lower one, so S is exactly symmetric,
// and returns the row means (each row summed in column order). A task takes a
// band of rows and fills it a square tile at a time, which reads the matching
// columns a few cache lines per row.
std::vector<double> mirror_and_mean(double* s, std::size_t n) {
    constexpr std::size_t tile = 32;
    const double inv_n = 1.0 / double(n);
    std::vector<double> mean(n);
    parallel_for(0, (n + tile - 1) / tile, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i0 = lo * tile; i0 < std::min(n, hi * tile); i0 += tile) {
            const std::size_t i1 = std::min(n, i0 + tile);
            for (std::size_t j0 = 0; j0 < i1; j0 += tile)
                for (std::size_t i = i0; i < i1; ++i)
                    for (std::size_t j = j0; j < std::min(j0 + tile, i); ++j) s[i * n + j] = s[j * n + i];
            for (std::size_t i = i0; i < i1; ++i) {
                double sum = 0.0;
                for (std::size_t j = 0; j < n; ++j) sum += s[i * n + j];
                mean[i] = sum * inv_n;
            }
        }
    });
    return mean;
}

// B = -0.5 (H S H) with H = I - 1/n, in place: the row and column means
// subtracted and the grand mean added back (S is symmetric, so one set of means
// serves, and B comes out exactly symmetric).
void double_centre(double* s, std::size_t n, const std::vector<double>& mean) {
    double grand = 0.0;
    for (double m : mean) grand += m;
    grand *= 1.0 / double(n);
    parallel_for_each(0, n, [&](std::size_t i) {
        for (std::size_t j = 0; j < n; ++j) s[i * n + j] = -0.5 * (s[i * n + j] - (mean[i] + mean[j]) + grand);
    });
}

// Why paths cannot join every pair: how many groups the graph falls into and
// the size of the smallest. A sample links to n_neighbors others, so a group of
// s samples stays apart while n_neighbors is below s.
Error not_connected(const manifold::NeighbourGraph& graph) {
    const std::vector<std::size_t> sizes = manifold::group_sizes(graph);
    const std::size_t smallest = *std::min_element(sizes.begin(), sizes.end());
    return fail(
        format("Neighbour graph is not connected: it falls into {} groups, the smallest of {} samples, "
               "which only n_neighbors of {} or more can link to the others",
               sizes.size(), smallest, smallest));
}

template <class Gen>
Result<std::vector<double>> embedding(const Isomap& model, MatrixView<double> X, Gen& rng) {
    const std::size_t n = X.rows;
    if (n == 0) return std::vector<double>{};
    ScratchArray<double> B(Array2<double>::allocatable_count({n, n}));
    const manifold::NeighbourGraph graph = manifold::neighbour_graph(X, model.n_neighbors);
    const std::vector<std::uint32_t> order = manifold::breadth_first_order(graph);
    if (order.size() < n) return not_connected(graph);
    squared_paths_above_diagonal(graph, order, B.data());
    double_centre(B.data(), n, mirror_and_mean(B.data(), n));
    const double* b = B.data();
    const auto rows = [b, n](std::size_t i, double*) { return b + i * n; };
    return manifold::finite_embedding(std::move(manifold::power_eigen(n, rows, model.n_components, rng).vectors.data));
}

}  // namespace

VM_MANIFOLD_FIT_TRANSFORM(Isomap, embedding);

}  // namespace velmoran
