// Log density of a multivariate normal, solved by Gaussian elimination without row
// exchanges. The elimination's multipliers and upper triangle depend only on the
// covariance, so a covariance is factored once and the recorded operations are
// replayed on each sample's right-hand side: the result is the same, bit for bit,
// as eliminating the whole system again for every sample. Samples are solved in
// blocks, one lane each, so that their independent chains of operations overlap;
// the covariance is eliminated in blocks of columns on the pool, with the same
// bits (blocked_elimination.hpp).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

// ln(2 pi).
inline constexpr double kLn2Pi = 1.8378770664093453;

class EliminatedCovariance {
public:
    // Eliminates the d x d covariance; columns whose pivot magnitude is below 1e-12
    // are left as they are.
    explicit EliminatedCovariance(MatrixView<double> covariance);

    static constexpr std::size_t kBlock = 16;

    std::size_t dim() const { return d_; }
    std::size_t scratch_size() const { return 2 * d_ * kBlock; }

    // The log densities of `count` rows (1 to kBlock; row b starts at rows + b x
    // row_stride and holds d values) around mean (at least d long), into out[0 .. count).
    // `scratch` holds scratch_size() values and may be reused across calls.
    void log_probs(const double* rows, std::size_t row_stride, std::size_t count, const double* mean, double* out,
                   double* scratch) const;

private:
    std::size_t d_;
    std::vector<double> upper_;              // d x d row-major; only the upper triangle is read
    std::vector<double> multipliers_;        // column f holds the multipliers of rows f+1 .. d-1
    std::vector<unsigned char> eliminated_;  // whether column f was eliminated
    double logdet_ = 0.0;                    // sum of ln|pivot| over every diagonal element
};

// The log density of one sample; the length of x fixes d.
double multivariate_gaussian_log_prob(std::span<const double> x, std::span<const double> mean,
                                      MatrixView<double> covariance);

}  // namespace velmoran
