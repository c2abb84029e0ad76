#include "core/neighbors/local_outlier_factor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/float_order.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/neighbors/neighbor_list.hpp"

namespace velmoran {
namespace {

// Rows whose neighbour lists are searched in one pass over the data.
constexpr std::size_t tile_rows = 32;

// The least mean reachability distance, as a share of the largest k-distance:
// at least k + 1 equal rows would otherwise have a reachability sum of 0 and an
// infinite density, and the factors among them infinity over infinity.
constexpr double kLeastReach = 1e-10;

// ceil(n * contamination) as an unsigned count, saturated, then kept in [1, n].
std::size_t outlier_count(std::size_t n, double contamination) {
    const double wanted = std::ceil(static_cast<double>(n) * contamination);
    std::uint64_t count = 0;
    if (wanted >= 18446744073709551616.0) count = std::numeric_limits<std::uint64_t>::max();
    else if (wanted > 0) count = static_cast<std::uint64_t>(wanted);  // NaN and negatives stay 0
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, n));
}

}  // namespace

Status LocalOutlierFactor::fit(MatrixView<double> X) {
    // The copy, every row's neighbour list and two values per row.
    require_memory({bytes_for<double>(X.rows, X.cols), bytes_for<Neighbor>(X.rows, std::min(n_neighbors, X.rows) + 1),
                    bytes_for<double>(X.rows, 2)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    const std::size_t n = X.rows, k = n_neighbors;
    if (n == 0) return fail("Input array is empty");
    if (k >= n) return fail(format("n_neighbors={} must be below n_samples={}", k, n));
    Array2<double> rows({n, X.cols}, row_major_copy(X));
    const MatrixView<double> data = view_of(rows);
    const RowBlocks blocks(data);

    // Each row's k + 1 nearest rows, itself normally first.
    const std::size_t width = k + 1;
    std::vector<Neighbor> lists(n * width);
    const std::size_t tiles = (n + tile_rows - 1) / tile_rows;
    parallel_for(0, tiles, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            const std::size_t lo = t * tile_rows, hi = std::min(n, lo + tile_rows);
            const MatrixView<double> tile{data.data + lo * X.cols, hi - lo, X.cols, data.row_stride, 1};
            k_nearest_exhaustive(tile, blocks, width,
                                 std::span<Neighbor>(lists).subspan(lo * width, (hi - lo) * width));
        }
    });
    auto list_of = [&](std::size_t i) { return std::span<const Neighbor>(lists).subspan(i * width, width); };

    std::vector<double> kdist(n);
    for (std::size_t i = 0; i < n; ++i) kdist[i] = std::sqrt(list_of(i)[k].distance);

    // Position 0 is skipped whichever row it names; fmax ignores a NaN operand.
    // The floor follows the data's own scale (1 where every k-distance is 0), so
    // it binds only on rows with k (nearly) equal neighbours.
    const double kf = static_cast<double>(k);
    const double scale = *std::max_element(kdist.begin(), kdist.end());
    const double least_reach = kf * kLeastReach * (scale > 0.0 ? scale : 1.0);
    std::vector<double> lrd(n);
    parallel_for_each(0, n, [&](std::size_t i) {
        double reach = 0.0;
        for (const Neighbor& p : list_of(i).subspan(1)) reach += std::fmax(std::sqrt(p.distance), kdist[p.index]);
        lrd[i] = kf / std::max(reach, least_reach);
    });
    std::vector<double> factors(n);
    parallel_for_each(0, n, [&](std::size_t i) {
        double sum = 0.0;
        for (const Neighbor& p : list_of(i).subspan(1)) sum += lrd[p.index];
        factors[i] = -(sum / (kf * lrd[i]));
    });
    train_x = std::move(rows);
    negative_outlier_factor = make_vector(std::move(factors));
    return {};
}

Result<Array1<std::int64_t>> LocalOutlierFactor::fit_predict(MatrixView<double> X) {
    VM_TRY(fit(X));
    const std::vector<double>& factors = negative_outlier_factor->data;
    const std::size_t n = factors.size();
    // NaN factors sort after every number and are never outliers.
    std::vector<double> sorted = factors;
    std::stable_sort(sorted.begin(), sorted.end(), nan_last_less);
    const std::size_t wanted = outlier_count(n, contamination);
    const double threshold = sorted[wanted - 1];
    // The rows tied with the threshold stand or fall together: all are outliers
    // when they fit in the wanted count, none when they would overrun it (a block
    // of equal rows all share one factor).
    const bool ties_fit = wanted == n || nan_last_less(threshold, sorted[wanted]);
    Array1<std::int64_t> labels({n});
    for (std::size_t i = 0; i < n; ++i) {
        const bool outlier = nan_last_less(factors[i], threshold) || (ties_fit && factors[i] == threshold);
        labels.data[i] = outlier ? -1 : 1;
    }
    return labels;
}

}  // namespace velmoran
