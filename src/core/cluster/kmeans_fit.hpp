// What the dense and the sparse fits of KMeans share around their runs: the
// checks on the cluster count and the fitted state that the kept run leaves.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>

#include "core/base/format.hpp"
#include "core/base/result.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/kmeans.hpp"
#include "core/cluster/kmeans_run.hpp"

namespace velmoran::kmeans {

// After the emptiness checks: fewer rows than clusters, then no cluster at all
// (a run needs at least its first centre).
inline Status check_cluster_count(const KMeans& model, std::size_t rows) {
    if (rows < model.n_clusters) return fail(format("n_samples={} should be >= n_clusters={}", rows, model.n_clusters));
    if (model.n_clusters == 0) return fail("n_clusters=0 should be >= 1");
    return {};
}

inline Status check_centre_columns(const KMeans& model, std::size_t cols) {
    return check_feature_count(model.cluster_centers->shape[1], cols);
}

// Replaces every fitted field: by the kept run's, or, when no run was kept,
// inertia +infinity, no iterations, no labels and no centres.
inline void store_run(KMeans& model, std::optional<Run> best) {
    if (!best) {
        model.labels.reset();
        model.cluster_centers.reset();
        model.inertia = std::numeric_limits<double>::infinity();
        model.n_iter = 0;
        return;
    }
    model.labels = std::move(best->last.labels);
    model.cluster_centers = std::move(best->centres);
    model.inertia = best->last.inertia;
    model.n_iter = best->iterations;
}

// fit_predict's refusal when its fit kept no run.
inline constexpr const char* kNoKeptRun =
    "KMeans fit kept no run (n_init=0, or no run of finite inertia): no labels to return";

}  // namespace velmoran::kmeans
