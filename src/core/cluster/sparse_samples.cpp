/*
 * Supplies a k-means run with a compressed-sparse-row sample matrix, measuring each row's distance
 * to a dense centre as (‖x‖² - 2x·c) + ‖c‖². update_nearest lowers each row's nearest distance
 * against one centre, copy_row and add_row move a row's stored values into dense vectors, and
 * assign picks every row's closest centre and totals the distances as inertia.
 */
#include "core/cluster/sparse_samples.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/base/parallel.hpp"

namespace velmoran::kmeans {
namespace {

// Σ v·v in order, from +0.0: a row's stored values, or a centre's columns.
double square_sum(std::span<const double> c) {
    double sum = 0.0;
    for (double v : c) sum += v * v;
    return sum;
}

// (xsq - 2·dot) + csq, a value rounded below 0.0 taken as 0.0 (NaN stays NaN).
double expanded_distance(double xsq, double dot, double csq) {
    // dot + dot is 2·dot exactly; rounding can still leave a tiny negative, e.g. x equal to c, so
    // it is clamped.
    const double distance = (xsq - (dot + dot)) + csq;
    return distance < 0.0 ? 0.0 : distance;
}

}  // namespace

void SparseSamples::update_nearest(std::span<const double> centre, std::span<double> nearest) const {
    const double csq = square_sum(centre);
    for_each_row_tile(rows(), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const CsrMatrix::Row row = X.row(i);
            double dot = 0.0;
            // Only stored columns contribute, summed in storage order; the centre is read at each
            // stored index.
            for (std::size_t p = 0; p < row.size(); ++p) dot += row.values[p] * centre[row.indices[p]];
            const double q = expanded_distance(square_sum(row.values), dot, csq);
            // A NaN distance compares false, so it never lowers nearest[i].
            if (q < nearest[i]) nearest[i] = q;
        }
    });
}

void SparseSamples::copy_row(std::size_t i, std::span<double> centre) const {
    const CsrMatrix::Row row = X.row(i);
    // Columns the row does not store keep whatever centre already held.
    for (std::size_t p = 0; p < row.size(); ++p) centre[row.indices[p]] = row.values[p];
}

void SparseSamples::add_row(std::size_t i, std::span<double> sums) const {
    const CsrMatrix::Row row = X.row(i);
    for (std::size_t p = 0; p < row.size(); ++p) sums[row.indices[p]] = row.values[p] + sums[row.indices[p]];
}

// Each row's dot products with all k centres are accumulated together, entry by
// entry over a column-major copy of the centres; every dot still sums its
// entries in storage order.
Assignment SparseSamples::assign(const Array2<double>& centres) const {
    const std::size_t n = rows(), d = cols(), k = centres.shape[0];
    std::vector<double> by_column(d * k), csq(k);
    for (std::size_t c = 0; c < k; ++c) {
        csq[c] = square_sum(centre_row(centres, c));
        // Transposed so row i's stored column j reads its k centre values contiguously; with k =
        // 3, centre 1's column 0 lands at by_column[1].
        for (std::size_t j = 0; j < d; ++j) by_column[j * k + c] = centres.data[c * d + j];
    }
    Assignment out{ClusterLabels(n, 0), 0.0};
    std::vector<double> distances(n, std::numeric_limits<double>::infinity());
    for_each_row_tile(n, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> dots(k);
        for (std::size_t i = lo; i < hi; ++i) {
            const CsrMatrix::Row row = X.row(i);
            std::fill(dots.begin(), dots.end(), 0.0);
            for (std::size_t p = 0; p < row.size(); ++p) {
                const double v = row.values[p];
                const double* c = by_column.data() + row.indices[p] * k;
                for (std::size_t l = 0; l < k; ++l) dots[l] += v * c[l];
            }
            const double xsq = square_sum(row.values);
            for (std::size_t c = 0; c < k; ++c) {
                const double q = expanded_distance(xsq, dots[c], csq[c]);
                // Strict < keeps the lowest centre index on ties; a row whose distances are all
                // NaN keeps label 0 and an infinite distance.
                if (q < distances[i]) {
                    distances[i] = q;
                    out.labels[i] = c;
                }
            }
        }
    });
    // Summed serially in row order after the parallel pass.
    for (double dist : distances) out.inertia += dist;
    return out;
}

}  // namespace velmoran::kmeans
