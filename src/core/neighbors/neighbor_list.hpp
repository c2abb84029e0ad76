// Neighbour lists and the exhaustive k-nearest search shared by the k-nearest
// estimators and the local outlier factor.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

// One training row and its squared Euclidean distance to a query.
struct Neighbor {
    double distance = 0.0;  // squared, never rooted inside a search
    std::size_t index = 0;
};

// Nearest first.
using NeighborList = std::vector<Neighbor>;

// (a - b) . (a - b) over the first d values, summed in column order.
inline double squared_distance(const double* a, const double* b, std::size_t d) {
    double sum = 0.0;
    for (std::size_t c = 0; c < d; ++c) {
        const double diff = a[c] - b[c];
        sum += diff * diff;
    }
    return sum;
}

// The k rows of `rows` (row-major) nearest to each of `queries` (row-major, same
// width), ordered by (distance, row index): of rows tied at the k-th distance the
// lower indices are kept. `out` holds queries.rows lists of k pairs, one after the
// other. Requires k <= rows.rows; distances are never NaN for finite inputs.
// Runs on the calling thread.
void k_nearest_exhaustive(MatrixView<double> queries, MatrixView<double> rows, std::size_t k,
                          std::span<Neighbor> out);

}  // namespace velmoran
