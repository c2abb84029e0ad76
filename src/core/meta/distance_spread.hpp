// For each of many points, its nearest and farthest distance to a set of observed
// points, with every squared distance summed over the components in order from
// +0.0, as the plain loop would: the same values, whatever the pool or the unit.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran::meta {

struct DistanceSpread {
    double smallest;  // starts at the largest finite double
    double largest;   // starts at 0.0; a NaN distance changes neither
};

// One spread per row of `points`, against every element of `observed` (each as long
// as a row). Rows run on the pool; the observed points are read in column chunks
// that stay in cache while many rows pass over them.
std::vector<DistanceSpread> distance_spreads(MatrixView<double> points, std::span<const Array1<double>> observed);

}  // namespace velmoran::meta
