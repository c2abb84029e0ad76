// MeanShift: flat-kernel mean shift. Every start point moves to the mean of
// the training rows within `bandwidth` of it until the step is tiny; the
// converged points merge into centres (running midpoints, in start order),
// sorted lexicographically. Without a bandwidth, each fit estimates one from
// random pairs of rows drawn with the fixed seed 42.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The smallest bandwidth a fit works with: a given one below it is refused by
// the binding's range, an estimate below it is "Estimated bandwidth is zero".
inline constexpr double mean_shift_smallest_bandwidth = 1e-15;

struct MeanShift {
    std::optional<double> bandwidth;      // absent: estimated at every fit, never stored
    std::optional<Array2<double>> seeds;  // start points; absent: every training row
    bool bin_seeding = false;             // the next four are kept for the caller; no step reads them
    std::size_t min_bin_freq = 1;
    bool cluster_all = true;
    std::optional<std::int32_t> n_jobs;
    std::size_t max_iter = 300;

    std::optional<Array2<double>> cluster_centers;  // k x d, ascending lexicographic order

    Status fit(MatrixView<double> X);
    // "Model not fitted" before a fit, "Feature mismatch" for X of another width
    // than the centres.
    Result<std::vector<std::int64_t>> predict(MatrixView<double> X) const;
};

using Point = std::vector<double>;

// The upper median of the distances of min(n, 100) random pairs of distinct rows
// (X row-major, n >= 2); "Estimated bandwidth is zero" when every pair drew one row twice.
Result<double> estimate_bandwidth(MatrixView<double> X);
// The point a start converges to within at most max_iter steps.
Point mean_shift_single(const Point& start, MatrixView<double> X, double bandwidth, std::size_t max_iter);
// Each point, in order, moves the first centre closer than h to their midpoint or
// becomes a new centre; the centres come back in ascending lexicographic order.
std::vector<Point> merge_centers(const std::vector<Point>& points, double bandwidth);

}  // namespace velmoran
