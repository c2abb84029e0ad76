#include "core/cluster/kmeans.hpp"

#include <vector>

#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/dense_samples.hpp"
#include "core/cluster/kmeans_fit.hpp"

namespace velmoran {

using kmeans::DenseSamples;

Status KMeans::fit(MatrixView<double> X) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(kmeans::check_cluster_count(*this, X.rows));
    std::vector<double> storage;
    kmeans::keep_best_run(*this, DenseSamples{row_major_view(X, storage)});
    return {};
}

Result<ClusterLabels> KMeans::fit_predict(MatrixView<double> X) {
    VM_TRY(fit(X));
    return kmeans::kept_labels(*this);
}

Result<ClusterLabels> KMeans::predict(MatrixView<double> X) const {
    if (!cluster_centers) return fail("KMeans is not fitted yet");
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    VM_TRY(kmeans::check_centre_columns(*this, X.cols));
    std::vector<double> storage;
    return DenseSamples{row_major_view(X, storage)}.assign(*cluster_centers).labels;
}

}  // namespace velmoran
