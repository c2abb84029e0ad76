// SpectralClustering: k-means on a spectral embedding. The RBF affinity is
// normalised by the degrees; a block Krylov eigensolver, started from a seeded
// random block, finds the k leading eigenvectors of I + D^-1/2 W D^-1/2 to
// convergence (through a shifted inverse where they converge slowly), and their
// rows, scaled to unit length, are clustered by KMeans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct SpectralClustering {
    std::size_t n_clusters = 8;
    double gamma = 1.0;  // any value is accepted
    std::size_t n_init = 10;
    std::optional<std::uint64_t> random_state;  // the start block's seed (42 when absent), passed to KMeans as it is

    std::optional<std::vector<std::uint64_t>> labels;

    // "Input contains NaN or infinity values", "Input is empty", "n_samples={} is
    // less than n_clusters={}", then the messages of the KMeans step unchanged.
    Status fit(MatrixView<double> X);
    Result<std::vector<std::uint64_t>> fit_predict(MatrixView<double> X);
};

namespace spectral {

// Modified Gram-Schmidt on the columns of Q (row-major n x k), in place: each
// column is projected off the earlier ones, then normalised (PCA orders these
// steps otherwise). A column whose norm is at most 1e-15 is left as it is, and
// later columns are still projected against it.
void gram_schmidt(Array2<double>& Q);

}  // namespace spectral

}  // namespace velmoran
