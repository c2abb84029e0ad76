#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/base/rng.hpp"
#include "core/cluster/dbscan.hpp"

namespace velmoran {
namespace {

// The clusters of a growth in row order from every pair measured in column order.
DensityClusters grown_in_order(const Array2<double>& X, double r2, std::size_t min_samples) {
    const std::size_t n = X.shape[0], d = X.shape[1];
    std::vector<std::vector<std::size_t>> near(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double sum = -0.0;
            for (std::size_t c = 0; c < d; ++c)
                sum += (X.data[i * d + c] - X.data[j * d + c]) * (X.data[i * d + c] - X.data[j * d + c]);
            if (sum <= r2) near[i].push_back(j);
        }
    DensityClusters out{std::vector<std::int64_t>(n, -1), {}};
    for (std::size_t i = 0; i < n; ++i)
        if (near[i].size() >= min_samples) out.core_indices.push_back(i);
    std::int64_t cluster = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (out.labels[k] != -1 || near[k].size() < min_samples) continue;
        out.labels[k] = cluster;
        std::vector<std::size_t> stack{k};
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            for (std::size_t q : near[p])
                if (out.labels[q] == -1) {
                    out.labels[q] = cluster;
                    if (near[q].size() >= min_samples) stack.push_back(q);
                }
        }
        ++cluster;
    }
    return out;
}

// Rows of small half-integers far from the origin or near it: many pairs lie
// exactly at the radius, and far out the bounds from dot products lose digits.
Array2<double> half_units(std::size_t n, std::size_t d, double offset, SeededRng& rng) {
    Array2<double> X({n, d}, 0.0);
    for (double& v : X.data) v = offset + 0.5 * static_cast<double>(rng.bounded_u64(9));
    return X;
}

// Blobs of about unit spread around centres drawn in [-10, 10]^d.
Array2<double> blobs(std::size_t n, std::size_t d, SeededRng& rng) {
    std::vector<double> centres(5 * d);
    for (double& c : centres) c = rng.unit_f64() * 20.0 - 10.0;
    Array2<double> X({n, d}, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = rng.bounded_u64(5);
        for (std::size_t c = 0; c < d; ++c)
            X.data[i * d + c] = centres[k * d + c] + 2.0 * (rng.unit_f64() + rng.unit_f64() + rng.unit_f64() - 1.5);
    }
    return X;
}

// Every route gives the clusters of the growth in row order, border rows between
// clusters and ties at the radius included, on row counts that leave part of a
// tile empty.
TEST(DbscanRoutes, EveryRouteGrowsTheClustersOfTheRowOrder) {
    SeededRng rng = SeededRng::from_seed(11);
    for (std::size_t d : {1u, 2u, 5u, 40u})
        for (std::size_t n : {1u, 37u, 150u})
            for (double offset : {0.0, 3e6}) {
                const Array2<double> X = half_units(n, d, offset, rng);
                for (double eps : {0.0, 0.5, 1.0, 2.5, 1e200})
                    for (std::size_t min_samples : {0u, 1u, 3u, 8u}) {
                        const double r2 = eps * eps * static_cast<double>(d);
                        const DensityClusters want = grown_in_order(X, r2, min_samples);
                        for (NeighbourRoute route :
                             {NeighbourRoute::grid, NeighbourRoute::bits, NeighbourRoute::sweep}) {
                            const DensityClusters got = density_clusters(view_of(X), r2, min_samples, route);
                            EXPECT_EQ(got.labels, want.labels) << d << " " << n << " " << eps << " " << int(route);
                            EXPECT_EQ(got.core_indices, want.core_indices);
                        }
                    }
            }
}

// On blobs the sweeps leave out the tiles of panels whose balls lie apart, and
// keep the rows in another order: the clusters are still those of the row order.
TEST(DbscanRoutes, SweepsThatLeaveTilesOutGrowTheSameClusters) {
    SeededRng rng = SeededRng::from_seed(5);
    for (std::size_t d : {3u, 40u}) {
        const Array2<double> X = blobs(700, d, rng);
        for (double eps : {0.3, 1.0, 4.0})
            for (std::size_t min_samples : {2u, 10u}) {
                const double r2 = eps * eps * static_cast<double>(d);
                const DensityClusters want = grown_in_order(X, r2, min_samples);
                for (NeighbourRoute route : {NeighbourRoute::bits, NeighbourRoute::sweep}) {
                    const DensityClusters got = density_clusters(view_of(X), r2, min_samples, route);
                    EXPECT_EQ(got.labels, want.labels) << d << " " << eps << " " << int(route);
                    EXPECT_EQ(got.core_indices, want.core_indices);
                }
            }
    }
}

// Low-dimensional data go to the grid whatever share of pairs its cells keep;
// wide data to the bits of every pair when those take less than the neighbours'
// lists, with no cap on the rows, and else to the pairs within.
TEST(DbscanRoutes, TheCheapestRouteIsTaken) {
    SeededRng rng = SeededRng::from_seed(3);
    const Array2<double> flat = blobs(20000, 2, rng), wide = blobs(6000, 64, rng);
    for (double eps : {0.6, 2.0})
        EXPECT_EQ(cheapest_density_clusters(view_of(flat), eps * eps, 10).route, NeighbourRoute::grid);
    EXPECT_EQ(cheapest_density_clusters(view_of(wide), 12.0 * 12.0, 10).route, NeighbourRoute::bits);
    EXPECT_EQ(cheapest_density_clusters(view_of(wide), 3.0 * 3.0, 10).route, NeighbourRoute::sweep);
}

}  // namespace
}  // namespace velmoran
