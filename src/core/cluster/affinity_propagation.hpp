// AffinityPropagation: exemplars chosen among the training rows by damped
// responsibility and availability messages over the negative squared Euclidean
// similarities; the exemplar rows become the centres.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct AffinityPropagation {
    double damping = 0.5;  // in [0.5, 1): below, the messages oscillate; at 1 and above they freeze or grow
    std::size_t max_iter = 200;
    std::size_t convergence_iter = 15;
    bool copy = true;                           // kept for the caller; no step reads it
    std::optional<double> preference;           // absent: the upper median of the similarities
    std::string affinity = "euclidean";         // the only value accepted: the similarity is always Euclidean
    bool verbose = false;                       // kept for the caller
    std::optional<std::uint64_t> random_state;  // kept for the caller; nothing is drawn

    std::optional<Array2<double>> cluster_centers;  // exemplar rows, ascending row index

    // Fails for an affinity other than "euclidean" ("precomputed" with its own
    // message: a similarity matrix would be read as rows). The number settings'
    // ranges are the binding's.
    Status check_settings() const;
    Status fit(MatrixView<double> X);
    // "Model not fitted" before a fit, "Feature mismatch" for X of another width
    // than the centres.
    Result<std::vector<std::int64_t>> predict(MatrixView<double> X) const;
};

}  // namespace velmoran
