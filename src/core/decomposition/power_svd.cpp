/*
 * Approximates the leading r = min(m, n, k) singular triplets of A by power iteration with
 * deflation. Each triplet starts from a random vector v and alternately applies W and Wᵀ,
 * normalising both results, until the L1 change of v falls below kConverged or kMaxSteps passes.
 * Its singular value is then the length of W v. Subtracting sigma·x·vᵀ from the working copy W
 * lets the next pass converge to the next triplet.
 */
#include "core/decomposition/power_svd.hpp"

#include <algorithm>
#include <cmath>

#include "core/decomposition/dense.hpp"

namespace velmoran {

namespace {
constexpr int kMaxSteps = 100;
constexpr double kTinyLength = 1e-12;
constexpr double kConverged = 1e-8;  // on the L1 change of the right vector

double length(const Eigen::VectorXd& x) { return std::sqrt(x.dot(x)); }
}  // namespace

template <class Gen>
SvdTriplets power_svd(const Array2<double>& A, std::size_t k, Draws<Gen>& rng) {
    const std::size_t m = A.shape[0], n = A.shape[1];
    const std::size_t r = std::min({m, n, k});
    SvdTriplets out{Array2<double>({m, r}), std::vector<double>(r, 0.0), Array2<double>({r, n})};
    dense::RowMatrix W = dense::map(A);
    auto U = dense::map(out.U);
    auto Vt = dense::map(out.Vt);
    Eigen::VectorXd v(n), x(m), y(n);
    for (std::size_t c = 0; c < r; ++c) {
        for (Eigen::Index i = 0; i < Eigen::Index(n); ++i) v[i] = rng.unit_f64() - 0.5;
        // A start vector of exact zeros is left unnormalised, which avoids dividing by zero.
        if (v.dot(v) > 0.0) v /= length(v);
        for (int step = 0; step < kMaxSteps; ++step) {
            x.noalias() = W * v;
            const double lx = length(x);
            // W sends v to almost nothing, so there is no direction left to follow.
            if (lx < kTinyLength) break;
            x /= lx;
            y.noalias() = W.transpose() * x;
            const double ly = length(y);
            if (ly < kTinyLength) break;
            y /= ly;
            const double change = (y - v).cwiseAbs().sum();
            v = y;
            if (change < kConverged) break;
        }
        x.noalias() = W * v;
        const double sigma = length(x);
        // Stopping here leaves this and every later entry of `s` at 0.
        if (sigma < kTinyLength) break;
        x /= sigma;
        U.col(Eigen::Index(c)) = x;
        out.s[c] = sigma;
        Vt.row(Eigen::Index(c)) = v.transpose();
        // The removed rank-one part means the next pass converges to the next singular value.
        W.noalias() -= (sigma * x) * v.transpose();
    }
    return out;
}

// Explicit instantiations for the two generators keep the template's body in this file.
template SvdTriplets power_svd(const Array2<double>&, std::size_t, Draws<ThreadRng>&);
template SvdTriplets power_svd(const Array2<double>&, std::size_t, Draws<SeededRng>&);

}  // namespace velmoran
