// The compressed-sparse-row methods of KMeans: the same runs, seeds and
// selection as the dense fit, with the sparse distance.
#include "core/base/csr.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/kmeans.hpp"
#include "core/cluster/kmeans_fit.hpp"
#include "core/cluster/sparse_samples.hpp"

namespace velmoran {

using kmeans::SparseSamples;

Status KMeans::fit_sparse(const CsrMatrix& X) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    // A stored NaN or infinity makes every distance of its row non-finite, and so
    // every run's inertia: no run would be kept.
    VM_TRY(check_finite_input(X.data));
    VM_TRY(kmeans::check_cluster_count(*this, static_cast<std::size_t>(X.rows)));
    kmeans::store_run(*this, kmeans::best_run(SparseSamples{X}, *this));
    return {};
}

Result<ClusterLabels> KMeans::predict_sparse(const CsrMatrix& X) const {
    VM_TRY(check_fitted(cluster_centers.has_value(), "KMeans"));
    VM_TRY(kmeans::check_centre_columns(*this, static_cast<std::size_t>(X.cols)));
    VM_TRY(check_finite_input(X.data));
    return SparseSamples{X}.assign(*cluster_centers).labels;
}

}  // namespace velmoran
