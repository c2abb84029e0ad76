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
    double damping = 0.5;  // any value is accepted
    std::size_t max_iter = 200;
    std::size_t convergence_iter = 15;
    bool copy = true;                           // kept for the caller; no step reads it
    std::optional<double> preference;           // absent: the upper median of the similarities
    std::string affinity = "euclidean";         // kept for the caller; the similarity is always Euclidean
    bool verbose = false;                       // kept for the caller
    std::optional<std::uint64_t> random_state;  // kept for the caller; nothing is drawn

    std::optional<Array2<double>> cluster_centers;  // exemplar rows, ascending row index

    Status fit(MatrixView<double> X);
    // "Model not fitted" before a fit; rows are compared on the leading columns
    // they share with the centres.
    Result<std::vector<std::int64_t>> predict(MatrixView<double> X) const;
};

}  // namespace velmoran
