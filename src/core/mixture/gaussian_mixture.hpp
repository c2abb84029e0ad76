// GaussianMixture: k full-covariance Gaussian components fitted by
// expectation-maximisation from means seeded by squared-distance sampling.
//
// Per-sample work (densities, responsibilities, log-likelihood terms and
// predictions) runs on the worker pool; every sum over samples runs in sample
// order inside one task, so results do not depend on the pool size.
//
// On data with fewer rows than columns every covariance is a floor times the
// identity plus a term of rank below the row count, and is held in that form
// (low_rank_covariance.hpp): the fit then costs O(n²·d) an iteration instead of
// the O(d³) of eliminating d x d matrices, and holds no d x d matrix.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/mixture/gaussian_density.hpp"
#include "core/mixture/low_rank_covariance.hpp"

namespace velmoran {

// A component's covariance: the whole d x d matrix when fitted on at least as many
// rows as columns, else in low-rank form.
using ComponentCovariance = std::variant<Array2<double>, LowRankCovariance>;

struct GaussianMixture {
    std::size_t n_components = 1;
    std::size_t max_iter = 100;
    double tol = 1e-3;

    std::optional<Array1<double>> weights;                        // k
    std::optional<Array2<double>> means;                          // k x d
    std::optional<std::vector<ComponentCovariance>> covariances;  // k

    // Seeds from `rng` (the calling thread's generator in the binding; any
    // generator with the shared draw rules in tests). NaN or infinity in X ("Input
    // contains NaN or infinity values") and finite rows whose squares or sums
    // overflow are refused. A failed fit changes nothing.
    template <class Rng>
    Status fit(MatrixView<double> X, Rng& rng);

    // The component of largest posterior probability per row: the first largest
    // column of predict_proba.
    Result<std::vector<std::uint64_t>> predict(MatrixView<double> X) const;
    // Posterior probabilities per row (n x k), mixing weights included.
    Result<Array2<double>> predict_proba(MatrixView<double> X) const;

private:
    Status check_predict_input(MatrixView<double> X) const;
};

class ThreadRng;
class SeededRng;
extern template Status GaussianMixture::fit(MatrixView<double>, ThreadRng&);
extern template Status GaussianMixture::fit(MatrixView<double>, SeededRng&);

}  // namespace velmoran
