// Distances between every row of x and every row of y: "cosine", "manhattan"
// and "haversine" (rows of latitude and longitude in radians on the unit sphere).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace velmoran {

// x and y are row-major, n_x and n_y rows of d features; the result is the
// row-major n_x by n_y matrix. Results do not depend on the pool size.
Result<std::vector<double>> pairwise_distances(std::span<const double> x, std::size_t n_x, std::span<const double> y,
                                               std::size_t n_y, std::size_t d, std::string_view metric);

}  // namespace velmoran
