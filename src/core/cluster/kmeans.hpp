// KMeans: n_init seeded runs of a k-means++ start refined by Lloyd iterations,
// the run of smallest inertia kept, on dense rows or on compressed sparse rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct CsrMatrix;

using ClusterLabels = std::vector<std::uint64_t>;

struct KMeans {
    std::size_t n_clusters = 8;
    std::size_t max_iter = 300;
    double tol = 1e-4;
    std::size_t n_init = 10;
    std::optional<std::uint64_t> random_state;  // absent: 0

    // Fitted state. `labels` and `cluster_centers` are absent together after a
    // fit that kept no run (n_init = 0, or no run's inertia below +infinity).
    std::optional<ClusterLabels> labels;
    std::optional<double> inertia;
    std::optional<std::size_t> n_iter;
    std::optional<Array2<double>> cluster_centers;  // k x d

    // "Input array is empty", "Input contains NaN or infinity values", "n_samples={}
    // should be >= n_clusters={}", then n_clusters = 0 refused; a failed fit changes nothing.
    Status fit(MatrixView<double> X);
    // The fit's labels; refused when the fit keeps no run, which then stores nothing.
    Result<ClusterLabels> fit_predict(MatrixView<double> X);
    // The nearest kept centre of every row (the lowest index among equals).
    Result<ClusterLabels> predict(MatrixView<double> X) const;

    // As fit and predict, with the expanded distance ‖x‖² - 2x·c + ‖c‖² clamped at
    // 0.0; stored NaN or infinite values are not refused.
    Status fit_sparse(const CsrMatrix& X);
    Result<ClusterLabels> predict_sparse(const CsrMatrix& X) const;
};

}  // namespace velmoran
