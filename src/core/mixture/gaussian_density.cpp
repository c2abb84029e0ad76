#include "core/mixture/gaussian_density.hpp"

#include <cmath>

#include "core/base/fault.hpp"

namespace velmoran {

namespace {
constexpr double kTinyPivot = 1e-12;
}

EliminatedCovariance::EliminatedCovariance(MatrixView<double> covariance)
    : d_(covariance.rows), upper_(d_ * d_), multipliers_(d_ * d_), eliminated_(d_, 0) {
    check(covariance.cols == d_, "covariance is not square");
    const std::size_t d = d_;
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j) upper_[i * d + j] = covariance(i, j);
    for (std::size_t f = 0; f + 1 < d; ++f) {
        const double g = upper_[f * d + f];
        if (!(std::fabs(g) >= kTinyPivot)) continue;
        eliminated_[f] = 1;
        const double* pivot_row = &upper_[f * d];
        for (std::size_t i = f + 1; i < d; ++i) {
            double* row = &upper_[i * d];
            const double q = row[f] / g;
            multipliers_[f * d + i] = q;
            // Column f below the pivot is never read again, so it is left as it is.
            for (std::size_t j = f + 1; j < d; ++j) row[j] -= q * pivot_row[j];
        }
    }
    for (std::size_t k = 0; k < d; ++k) logdet_ += std::log(std::fabs(upper_[k * d + k]));
}

double EliminatedCovariance::log_prob(const double* x, const double* mean, double* scratch) const {
    const std::size_t d = d_;
    double* diff = scratch;
    double* b = scratch + d;  // the right-hand side, then the solution in place
    for (std::size_t j = 0; j < d; ++j) b[j] = diff[j] = x[j] - mean[j];
    for (std::size_t f = 0; f + 1 < d; ++f) {
        if (!eliminated_[f]) continue;
        const double bf = b[f];
        const double* q = &multipliers_[f * d];
        for (std::size_t i = f + 1; i < d; ++i) b[i] -= q[i] * bf;
    }
    for (std::size_t w = d; w-- > 0;) {
        const double* row = &upper_[w * d];
        if (std::fabs(row[w]) > kTinyPivot) {
            double t = b[w];
            for (std::size_t k = w + 1; k < d; ++k) t -= row[k] * b[k];
            b[w] = t / row[w];
        } else {
            b[w] = diff[w];
        }
    }
    double quad = 0.0;
    for (std::size_t j = 0; j < d; ++j) quad += diff[j] * b[j];
    return -0.5 * (static_cast<double>(d) * kLn2Pi + logdet_ + quad);
}

double multivariate_gaussian_log_prob(std::span<const double> x, std::span<const double> mean,
                                      MatrixView<double> covariance) {
    const std::size_t d = x.size();
    check(mean.size() >= d, "mean is shorter than the sample");
    check(covariance.rows >= d && covariance.cols >= d, "covariance is smaller than the sample");
    const MatrixView<double> leading{covariance.data, d, d, covariance.row_stride, covariance.col_stride};
    const EliminatedCovariance eliminated(leading);
    std::vector<double> scratch(2 * d);
    return eliminated.log_prob(x.data(), mean.data(), scratch.data());
}

}  // namespace velmoran
