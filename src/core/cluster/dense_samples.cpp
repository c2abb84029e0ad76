/*
 * Supplies the dense layout's k-means steps: the k-means++ nearest-distance update, row copies and
 * the full assignment. Both pooled methods split rows into tiles of row_tile rows, each writing
 * only its own rows' entries. assign builds the centre panels once and sums inertia serially
 * afterwards.
 */
#include "core/cluster/dense_samples.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/base/parallel.hpp"
#include "core/cluster/dense_distances.hpp"

namespace velmoran::kmeans {
namespace {

// nearest[i] = min(nearest[i], Σⱼ (x_i[j] - c[j])² from -0.0), eight rows at a
// time so that their sums proceed side by side.
void nearest_update(const double* X, std::size_t d, std::size_t lo, std::size_t hi, const double* c, double* nearest) {
    constexpr std::size_t side_by_side = 8;
    for (std::size_t i = lo; i < hi; i += side_by_side) {
        // The last block may be short: with lo=0 and hi=20 the blocks hold 8, 8 and 4 rows.
        const std::size_t count = std::min(side_by_side, hi - i);
        double sums[side_by_side];
        // From -0.0, so a row of zero columns gives -0.0, which still replaces +infinity.
        std::fill(sums, sums + side_by_side, -0.0);
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t r = 0; r < count; ++r) {
                const double diff = X[(i + r) * d + j] - c[j];
                sums[r] += diff * diff;
            }
        // Strictly smaller only: an equal or NaN sum leaves the old value.
        for (std::size_t r = 0; r < count; ++r)
            if (sums[r] < nearest[i + r]) nearest[i + r] = sums[r];
    }
}

}  // namespace

void DenseSamples::update_nearest(std::span<const double> centre, std::span<double> nearest) const {
    for_each_row_tile(rows(), [&](std::size_t lo, std::size_t hi) {
        nearest_update(X.data, cols(), lo, hi, centre.data(), nearest.data());
    });
}

void DenseSamples::copy_row(std::size_t i, std::span<double> centre) const {
    std::copy(row(i), row(i) + cols(), centre.begin());
}

Assignment DenseSamples::assign(const Array2<double>& centres) const {
    const std::size_t n = rows();
    const CentrePanels panels = centre_panels(centres);
    Assignment out{ClusterLabels(n), 0.0};
    std::vector<double> distances(n);
    for_each_row_tile(n, [&](std::size_t lo, std::size_t hi) {
        std::size_t tile[row_tile];
        // The tile's absolute row numbers lo .. hi-1, at most row_tile of them.
        std::iota(tile, tile + (hi - lo), lo);
        nearest_of_rows(X.data, cols(), tile, hi - lo, panels, {out.labels.data(), distances.data()});
    });
    // Summed after the pool finishes, in row order from +0.0, so the total does not depend on the
    // tiling.
    for (double dist : distances) out.inertia += dist;
    return out;
}

}  // namespace velmoran::kmeans
