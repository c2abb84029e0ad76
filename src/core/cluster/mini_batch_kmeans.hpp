// MiniBatchKMeans: online k-means. Centres start as copies of the first rows;
// every absorbed row moves its nearest centre towards itself with the rate
// 1 / (rows that centre has absorbed). `fit` absorbs `max_iter` batches of
// min(batch_size, n) rows drawn with replacement from a generator seeded with 42;
// `partial_fit` absorbs a batch in row order and continues the counts of earlier
// calls.
#pragma once

#include <cstddef>
#include <optional>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct MiniBatchKMeans {
    std::size_t n_clusters = 8;
    std::size_t max_iter = 100;
    std::size_t batch_size = 1024;
    double tol = 0.0;  // kept for the caller; no step reads it

    // Fitted state, present together: k x d centres and the rows each absorbed.
    std::optional<Array2<double>> cluster_centers;
    std::optional<Array1<double>> counts;

    // Starts afresh. Every refusal keeps the model as it was: "Input array is
    // empty" (also from partial_fit), "n_samples=3 should be >= n_clusters=5"
    // (also from the first partial_fit, which says how many rows it needs),
    // "n_clusters=0 should be >= 1" when there are batches to absorb and no
    // centre to move, "Input contains NaN or infinity values" (also from partial_fit).
    Status fit(MatrixView<double> X);
    // X of another width than the centres is refused.
    Status partial_fit(MatrixView<double> X);
    // The nearest centre of every row, as float64; "Not fitted" before a fit,
    // then "Feature mismatch" for X of another width than the centres.
    Result<Array1<double>> predict(MatrixView<double> X) const;
};

}  // namespace velmoran
