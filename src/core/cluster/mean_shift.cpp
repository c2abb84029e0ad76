/*
 * Fits flat-kernel mean shift: fit validates X and any seeds, takes a row-major view and picks a
 * bandwidth (given, estimated from random row pairs, or 1 for a single row). It then moves every
 * start on its own with mean_shift_single, merges the converged points with merge_centers and
 * stores them as a matrix as wide as X. predict labels rows by their nearest centre.
 */
#include "core/cluster/mean_shift.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/nearest_centre.hpp"

namespace velmoran {

namespace {

// Fixed, so the estimate for the same X repeats from fit to fit.
constexpr std::uint64_t kBandwidthSeed = 42;
constexpr std::size_t kBandwidthTrials = 100;
constexpr double kConvergedStep2 = 1e-6;

// Squared distance over the first `count` coordinates, summed in index order.
double squared_distance(const double* a, const double* b, std::size_t count) {
    // -0.0 added to any first term, +0.0 included, leaves it unchanged, so the sum is exactly that
    // of the terms.
    double d2 = -0.0;
    for (std::size_t c = 0; c < count; ++c) {
        const double diff = a[c] - b[c];
        d2 += diff * diff;
    }
    return d2;
}

// Lexicographic order; at the first unequal coordinate the strictly smaller one
// comes first (a NaN pair decides nothing), then the shorter point.
bool lexicographic_less(const Point& a, const Point& b) {
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t t = 0; t < shared; ++t)
        if (a[t] != b[t]) return a[t] < b[t];
    return a.size() < b.size();
}

// Narrower seeds are allowed: they shift over their own columns only, and their centres keep zeros
// in X's further columns.
Status check_seeds(const Array2<double>& seeds, std::size_t cols) {
    if (seeds.shape[1] > cols)
        return fail(format("Seeds have {} columns, more than the {} of X", seeds.shape[1], cols));
    if (!all_finite(view_of(seeds))) return fail("Seeds contain NaN or infinity values");
    return {};
}

}  // namespace

Result<double> estimate_bandwidth(MatrixView<double> X) {
    const std::size_t n = X.rows;
    SeededRng rng = SeededRng::from_seed(kBandwidthSeed);
    std::vector<double> distances;
    // At most min(n, 100) draws; a draw that picks the same row twice is skipped, so fewer
    // distances may remain.
    for (std::size_t t = 0, trials = std::min(n, kBandwidthTrials); t < trials; ++t) {
        const auto i = static_cast<std::size_t>(rng.bounded_u64(n));
        const auto j = static_cast<std::size_t>(rng.bounded_u64(n));
        if (i == j) continue;
        distances.push_back(std::sqrt(squared_distance(X.data + i * X.cols, X.data + j * X.cols, X.cols)));
    }
    if (distances.empty()) return fail("Estimated bandwidth is zero");
    // The upper median: 4 distances pick sorted index 2, the larger of the middle two; 5 distances
    // pick index 2, the exact middle.
    auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    return *middle;
}

Point mean_shift_single(const Point& start, MatrixView<double> X, double bandwidth, std::size_t max_iter) {
    const std::size_t length = start.size(), shared = std::min(X.cols, length);
    const double h2 = bandwidth * bandwidth;
    // A step is measured against the window: below a bandwidth of 1 the stop
    // test shrinks with its square, so data in small units shift as far as
    // the same data in unit scale.
    const double settled2 = kConvergedStep2 * std::min(1.0, h2);
    Point p = start;
    Point mean(length);
    for (std::size_t step = 0; step < max_iter; ++step) {
        std::fill(mean.begin(), mean.end(), 0.0);
        double count = 0.0;
        for (std::size_t i = 0; i < X.rows; ++i) {
            const double* x = X.data + i * X.cols;
            // The negated test also leaves out rows whose distance is NaN.
            if (!(squared_distance(p.data(), x, shared) <= h2)) continue;
            for (std::size_t c = 0; c < shared; ++c) mean[c] += x[c];
            count += 1.0;
        }
        // With no training row inside the window, the point stays where it is.
        if (count < 1.0) return p;
        for (double& m : mean) m /= count;
        const double shift2 = squared_distance(p.data(), mean.data(), length);
        // The swap makes the mean the new point and hands the old point's buffer over as the next
        // mean, zeroed at the next step.
        p.swap(mean);
        if (shift2 < settled2) return p;
    }
    return p;
}

std::vector<Point> merge_centers(const std::vector<Point>& points, double bandwidth) {
    std::vector<Point> centres;
    for (const Point& q : points) {
        // A centre and a point are compared over their shared coordinates and must be strictly
        // closer than the bandwidth.
        auto close = std::find_if(centres.begin(), centres.end(), [&](const Point& c) {
            return std::sqrt(squared_distance(c.data(), q.data(), std::min(c.size(), q.size()))) < bandwidth;
        });
        if (close == centres.end()) {
            centres.push_back(q);
            continue;
        }
        // The match becomes a midpoint, so later points compare with the moved centre: with
        // bandwidth 1, points 0, 0.6 and 1.2 give one centre, at 0, then 0.3, then 0.75.
        for (std::size_t t = 0, shared = std::min(close->size(), q.size()); t < shared; ++t)
            (*close)[t] = (q[t] + (*close)[t]) * 0.5;
    }
    // Centres that compare equal keep their creation order.
    std::stable_sort(centres.begin(), centres.end(), lexicographic_less);
    return centres;
}

Status MeanShift::fit(MatrixView<double> X_in) {
    // The row-major copy and the point each start converges on.
    require_memory({row_major_copy_bytes(X_in), bytes_for<double>(seeds ? seeds->shape[0] : X_in.rows, X_in.cols)});
    if (!all_finite(X_in)) return fail("Input contains NaN or infinity values");
    if (X_in.rows == 0) return fail("Input is empty");
    if (seeds) VM_TRY(check_seeds(*seeds, X_in.cols));
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);

    // With a single row and no bandwidth, h stays 1, as there is no pair to estimate from.
    double h = 1.0;
    if (bandwidth) h = *bandwidth;
    else if (X.rows > 1) {
        Result<double> estimate = estimate_bandwidth(X);
        VM_TRY(estimate);
        h = *estimate;
    }
    // Only an estimate is checked here; a given bandwidth is used as it is.
    if (!bandwidth && X.rows > 1 && h < mean_shift_smallest_bandwidth) return fail("Estimated bandwidth is zero");

    const MatrixView<double> starts = seeds ? view_of(*seeds) : X;
    if (starts.rows == 0) return fail("No cluster centers found");
    // Every start converges on its own; the merge then takes them in start order.
    std::vector<Point> points(starts.rows);
    // Each task writes only its own slot, so the merge sees start order whatever the scheduling.
    parallel_for_each(0, starts.rows, [&](std::size_t s) {
        const double* row = starts.data + s * starts.cols;
        points[s] = mean_shift_single(Point(row, row + starts.cols), X, h, max_iter);
    });
    const std::vector<Point> centres = merge_centers(points, h);

    Array2<double> matrix({centres.size(), X.cols}, 0.0);
    for (std::size_t c = 0; c < centres.size(); ++c)
        std::copy(centres[c].begin(), centres[c].end(), matrix.data.begin() + static_cast<std::ptrdiff_t>(c * X.cols));
    cluster_centers = std::move(matrix);
    return {};
}

Result<std::vector<std::int64_t>> MeanShift::predict(MatrixView<double> X) const {
    return predict_nearest(cluster_centers, X);
}

}  // namespace velmoran
