#include "core/cluster/kmeans.hpp"

#include <optional>
#include <vector>

#include "core/base/memory_need.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/dense_samples.hpp"
#include "core/cluster/kmeans_fit.hpp"

namespace velmoran {

using kmeans::DenseSamples;

namespace {

// The dense fit's checks, then its runs; stores nothing.
Result<std::optional<kmeans::Run>> dense_runs(const KMeans& model, MatrixView<double> X) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    // The row-major copy, and a run's label, distance and two distance bounds per row.
    require_memory({row_major_copy_bytes(X), bytes_for<double>(X.rows, 4)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(kmeans::check_cluster_count(model, X.rows));
    std::vector<double> storage;
    return kmeans::best_run(DenseSamples{row_major_view(X, storage)}, model);
}

}  // namespace

Status KMeans::fit(MatrixView<double> X) {
    auto best = dense_runs(*this, X);
    if (!best) return std::move(best).error();
    kmeans::store_run(*this, std::move(*best));
    return {};
}

// Refused before storing when the fit keeps no run, so the earlier fit stays.
Result<ClusterLabels> KMeans::fit_predict(MatrixView<double> X) {
    auto best = dense_runs(*this, X);
    if (!best) return std::move(best).error();
    if (!*best) return fail(kmeans::kNoKeptRun);
    kmeans::store_run(*this, std::move(*best));
    return *labels;
}

Result<ClusterLabels> KMeans::predict(MatrixView<double> X) const {
    VM_TRY(check_fitted(cluster_centers.has_value(), "KMeans"));
    require_memory({row_major_copy_bytes(X), bytes_for<double>(X.rows, 2)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(kmeans::check_centre_columns(*this, X.cols));
    std::vector<double> storage;
    return DenseSamples{row_major_view(X, storage)}.assign(*cluster_centers).labels;
}

}  // namespace velmoran
