// DBSCAN: density clusters grown from core points (rows with at least
// `min_samples` rows, themselves included, within distance `eps`); rows no
// cluster reaches are noise, labelled -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/cluster/pair_sweep.hpp"

namespace velmoran {

struct DBSCAN {
    double eps = 0.5;  // only its square is used, so a negative eps acts as its magnitude
    std::size_t min_samples = 5;

    // Fitted state, present together.
    std::optional<std::vector<std::int64_t>> labels;
    std::optional<std::vector<std::uint64_t>> core_sample_indices;  // ascending

    // "Input array is empty", then "Input contains NaN or infinity values"; a
    // failed fit changes nothing.
    Status fit(MatrixView<double> X);
    Result<std::vector<std::int64_t>> fit_predict(MatrixView<double> X);
};

// The ways of finding each row's neighbours: cells of a grid over a few columns
// (cheap where the radius is small beside the spread of those columns), or a
// sweep over every pair, sixteen by sixteen, that keeps one bit for every pair or
// (where few pairs are within) the pairs within. Each gives the same clusters;
// fit takes the one expected to cost least on X, in memory no larger than lists
// of each row's neighbours would take.
enum class NeighbourRoute { grid, bits, sweep };

DensityClusters density_clusters(MatrixView<double> X, double r2, std::size_t min_samples, NeighbourRoute route);

struct RoutedClusters {
    DensityClusters clusters;
    NeighbourRoute route;
};

// The clusters by the route expected to cost least on X.
RoutedClusters cheapest_density_clusters(MatrixView<double> X, double r2, std::size_t min_samples);

}  // namespace velmoran
