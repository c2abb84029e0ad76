// The squared distances of dense rows to centres, Σⱼ (x[j] - c[j])² from +0.0
// in column order, however many of them a kernel computes side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran::kmeans {

// The centres transposed by panels of eight, the layout nearest_of_rows reads.
struct CentrePanels {
    std::size_t count = 0;       // centres
    std::vector<double> values;  // panel b, column j, lane l at (b·d + j)·8 + l; NaN past the last centre
};
CentrePanels centre_panels(const Array2<double>& centres);
// Writes the d values of centre c into its lane, as after a centre moved.
void set_centre(CentrePanels& panels, std::size_t c, const double* values, std::size_t d);

// Where nearest_of_rows writes, indexed by row: the first centre of strictly
// smallest distance (0 when none is below +infinity), that distance (+infinity
// then), and when `second` is set, the smallest distance to another centre.
struct NearestOut {
    std::uint64_t* labels;
    double* distances;
    double* second = nullptr;
};

// For the rows rows[0 .. count) of X (row-major, d columns), on this thread.
void nearest_of_rows(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                     const CentrePanels& panels, NearestOut out);

// distances[i] = the distance of row i to centre labels[i], for the rows
// rows[0 .. count) of X, on this thread.
void own_centre_distances(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                          const double* centres, const std::uint64_t* labels, double* distances);

}  // namespace velmoran::kmeans
