#include "core/cluster/mini_batch_kmeans.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/rng.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/dense_distances.hpp"
#include "core/cluster/dense_samples.hpp"

namespace velmoran {

namespace {

constexpr std::uint64_t kBatchSeed = 42;

// Centre c starts as row c mod n of X.
Array2<double> initial_centres(MatrixView<double> X, std::size_t k) {
    Array2<double> centres({k, X.cols}, 0.0);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t j = 0; j < X.cols; ++j) centres.data[c * X.cols + j] = X(c % X.rows, j);
    return centres;
}

// The centres being moved, with a copy laid out by panels for the search of
// the nearest one, which compares a row with several centres side by side.
class MovingCentres {
public:
    MovingCentres(Array2<double>& centres, Array1<double>& counts)
        : centres_(centres), counts_(counts), panels_(kmeans::centre_panels(centres)), row_(centres.shape[1]) {}

    // Moves the nearest centre of x towards it: x·eta + c·(1 - eta), eta = 1 / count.
    void absorb(VectorView<double> x) {
        const std::size_t d = row_.size();
        for (std::size_t j = 0; j < d; ++j) row_[j] = x[j];
        const std::size_t first = 0;
        std::uint64_t nearest = 0;
        double distance = 0.0;
        kmeans::nearest_of_rows(row_.data(), d, &first, 1, panels_, {&nearest, &distance});
        const std::size_t c = static_cast<std::size_t>(nearest);
        counts_.data[c] += 1.0;
        const double eta = 1.0 / counts_.data[c];
        const double keep = 1.0 - eta;
        double* centre = centres_.data.data() + c * d;
        for (std::size_t j = 0; j < d; ++j) centre[j] = (row_[j] * eta) + (centre[j] * keep);
        kmeans::set_centre(panels_, c, centre, d);
    }

private:
    Array2<double>& centres_;
    Array1<double>& counts_;
    kmeans::CentrePanels panels_;
    std::vector<double> row_;
};

Status check_cluster_count(std::size_t k) {
    if (k == 0) return fail("n_clusters=0 should be >= 1");
    return {};
}

// Each centre starts as a row of its own: with fewer rows than centres some
// would start, and stay, copies of the same row.
Status check_rows_for_centres(std::size_t rows, std::size_t k, std::string_view why = {}) {
    if (rows == 0) return fail("Input array is empty");
    if (rows < k) return fail(format("n_samples={} should be >= n_clusters={}{}", rows, k, why));
    return {};
}

}  // namespace

Status MiniBatchKMeans::fit(MatrixView<double> X) {
    const std::size_t n = X.rows;
    VM_TRY(check_rows_for_centres(n, n_clusters));
    if (max_iter > 0 && batch_size > 0) VM_TRY(check_cluster_count(n_clusters));
    // A NaN or an infinity absorbed into a centre stays in it for good.
    VM_TRY(check_finite_input(X));
    Array2<double> centres = initial_centres(X, n_clusters);
    Array1<double> absorbed({n_clusters}, 0.0);
    SeededRng rng = SeededRng::from_seed(kBatchSeed);
    // A batch holds at most n rows: more would absorb every row several times over
    // each batch, at a cost that grows with batch_size however few rows there are.
    std::vector<std::size_t> batch(std::min(batch_size, n));
    MovingCentres moving(centres, absorbed);
    for (std::size_t b = 0; b < max_iter; ++b) {
        for (std::size_t& i : batch) i = static_cast<std::size_t>(rng.bounded_u64(n));
        for (std::size_t i : batch) moving.absorb(X.row(i));
    }
    cluster_centers = std::move(centres);
    counts = std::move(absorbed);
    return {};
}

Status MiniBatchKMeans::partial_fit(MatrixView<double> X) {
    if (cluster_centers) {
        VM_TRY(check_feature_count(cluster_centers->shape[1], X.cols));
        VM_TRY(check_rows_for_centres(X.rows, 0));
    } else {
        VM_TRY(check_rows_for_centres(
            X.rows, n_clusters,
            format(": the first batch of partial_fit needs at least {} rows, one to start each centre", n_clusters)));
    }
    require_holdable(X.rows, X.cols);
    VM_TRY(check_finite_input(X));
    if (!cluster_centers) {
        VM_TRY(check_cluster_count(n_clusters));
        cluster_centers = initial_centres(X, n_clusters);
        counts = Array1<double>({n_clusters}, 0.0);
    }
    MovingCentres moving(*cluster_centers, *counts);
    for (std::size_t i = 0; i < X.rows; ++i) moving.absorb(X.row(i));
    return {};
}

Result<Array1<double>> MiniBatchKMeans::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(cluster_centers.has_value(), "Not fitted"));
    VM_TRY(check_feature_count(cluster_centers->shape[1], X.cols));
    // The row-major copy, and a label, a distance and the float64 label per row.
    require_memory({row_major_copy_bytes(X), bytes_for<double>(X.rows, 3)});
    // A row holding NaN is no nearer to any centre than to another.
    VM_TRY(check_finite_input(X));
    std::vector<double> storage;
    // The fit's search: ties go to the lowest centre, on the pool for many rows.
    const ClusterLabels nearest = kmeans::DenseSamples{row_major_view(X, storage)}.assign(*cluster_centers).labels;
    return make_vector(std::vector<double>(nearest.begin(), nearest.end()));
}

}  // namespace velmoran
