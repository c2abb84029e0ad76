/*
 * Computes multivariate normal log densities from a covariance factored once by Gaussian
 * elimination without row exchanges. The constructor copies the covariance, records its
 * multipliers, upper triangle and which columns were eliminated, and sums the log pivots.
 * log_probs then replays those recorded steps on up to kBlock samples at a time, one lane per
 * sample: first a forward pass, then back substitution, then a quadratic form. The single-sample
 * function builds a temporary factorisation and calls the same path with a block of one row.
 */
#include "core/mixture/gaussian_density.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/mixture/blocked_elimination.hpp"
#include "core/mixture/quad.hpp"

namespace velmoran {

namespace {
// The elimination and the back substitution both use this threshold to pick out negligible pivots.
constexpr double kTinyPivot = 1e-12;
}

EliminatedCovariance::EliminatedCovariance(MatrixView<double> covariance)
    : d_(covariance.rows), upper_(d_ * d_), multipliers_(d_ * d_), eliminated_(d_, 0) {
    // The vectors are already sized from `rows` when this check runs.
    check(covariance.cols == d_, "covariance is not square");
    const std::size_t d = d_;
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j) upper_[i * d + j] = covariance(i, j);
    eliminate_without_exchanges(upper_.data(), multipliers_.data(), eliminated_.data(), d, kTinyPivot);
    // Without row exchanges the determinant is the product of the pivots, so skipped columns count
    // too. For example, pivots 2 and 8 give ln 16.
    for (std::size_t k = 0; k < d; ++k) logdet_ += std::log(std::fabs(upper_[k * d + k]));
}

namespace {
// With kBlock 16 this is four groups of four lanes per element.
constexpr std::size_t kQuads = EliminatedCovariance::kBlock / 4;
static_assert(EliminatedCovariance::kBlock % 4 == 0);

// What the solve of a block reads from a factored covariance.
struct Factors {
    std::size_t d;
    const double* upper;
    const double* multipliers;
    const unsigned char* eliminated;
    double logdet;
};

// Wider vectors where the processor has them; the same operations, so the same bits.
// Every lane runs its own chain of dependent operations, so the lanes of a block overlap.
VELMORAN_KERNEL_BODY void log_probs_body(const Factors& e, const double* rows, std::size_t row_stride,
                                         std::size_t count, const double* mean, double* out, double* scratch) {
    constexpr std::size_t B = EliminatedCovariance::kBlock;
    const std::size_t d = e.d;
    // Lanes past `count` repeat the last row.
    std::array<const double*, B> x;
    // For example, with count 3, lanes 3 to 15 reread row 2; their results are computed but never
    // stored.
    for (std::size_t lane = 0; lane < B; ++lane) x[lane] = rows + std::min(lane, count - 1) * row_stride;
    // Element j of lane l sits at j × B + l, so the lanes of one element are contiguous and load
    // as quads.
    double* diff = scratch;       // lane values of element j from [j * B]
    double* b = scratch + d * B;  // right-hand sides, then the solutions in place
    for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t lane = 0; lane < B; ++lane) diff[j * B + lane] = x[lane][j] - mean[j];
    }
    std::copy_n(diff, d * B, b);
    // Applies the recorded multipliers in pivot order, as the elimination did. A column that was
    // not eliminated leaves b unchanged.
    for (std::size_t f = 0; f + 1 < d; ++f) {
        if (!e.eliminated[f]) continue;
        Quad bf[kQuads];
        for (std::size_t v = 0; v < kQuads; ++v) bf[v] = load_quad(b + f * B + 4 * v);
        const double* q = &e.multipliers[f * d];
        for (std::size_t i = f + 1; i < d; ++i) {
            const double qi = q[i];
            for (std::size_t v = 0; v < kQuads; ++v) {
                double* bi = b + i * B + 4 * v;
                store_quad(bi, load_quad(bi) - qi * bf[v]);
            }
        }
    }
    // Solves the upper system from the last row upward and overwrites b in place. This works
    // because row w reads only solutions k > w.
    for (std::size_t w = d; w-- > 0;) {
        const double* row = &e.upper[w * d];
        const double pivot = row[w];
        double* bw = b + w * B;
        if (std::fabs(pivot) > kTinyPivot) {
            Quad t[kQuads];
            for (std::size_t v = 0; v < kQuads; ++v) t[v] = load_quad(bw + 4 * v);
            for (std::size_t k = w + 1; k < d; ++k) {
                const double u = row[k];
                for (std::size_t v = 0; v < kQuads; ++v) t[v] -= u * load_quad(b + k * B + 4 * v);
            }
            for (std::size_t v = 0; v < kQuads; ++v) store_quad(bw + 4 * v, t[v] / pivot);
        } else {
            // Below the threshold, this element's solution is simply the raw difference, not a
            // division.
            std::copy_n(diff + w * B, B, bw);
        }
    }
    // Sums diff_j × b_j, which is diffᵀΣ⁻¹diff for each lane.
    Quad quad[kQuads] = {};
    for (std::size_t j = 0; j < d; ++j)
        for (std::size_t v = 0; v < kQuads; ++v)
            quad[v] += load_quad(diff + j * B + 4 * v) * load_quad(b + j * B + 4 * v);
    const double constant = static_cast<double>(d) * kLn2Pi + e.logdet;
    // Lane l's sum is quad[l / 4][l % 4]; for example, lane 5 reads quad[1][1].
    for (std::size_t lane = 0; lane < count; ++lane) out[lane] = -0.5 * (constant + quad[lane / 4][lane % 4]);
}

VELMORAN_TARGET_AVX2 void log_probs_avx2(const Factors& e, const double* rows, std::size_t row_stride,
                                         std::size_t count, const double* mean, double* out, double* scratch) {
    log_probs_body(e, rows, row_stride, count, mean, out, scratch);
}

void log_probs_baseline(const Factors& e, const double* rows, std::size_t row_stride, std::size_t count,
                        const double* mean, double* out, double* scratch) {
    log_probs_body(e, rows, row_stride, count, mean, out, scratch);
}

}  // namespace

void EliminatedCovariance::log_probs(const double* rows, std::size_t row_stride, std::size_t count, const double* mean,
                                     double* out, double* scratch) const {
    check(count >= 1 && count <= kBlock, "block of rows out of range");
    const Factors factors{d_, upper_.data(), multipliers_.data(), eliminated_.data(), logdet_};
    // Both branches run the same body; only the instructions the compiler may use differ.
    if (cpu_has_avx2()) return log_probs_avx2(factors, rows, row_stride, count, mean, out, scratch);
    log_probs_baseline(factors, rows, row_stride, count, mean, out, scratch);
}

double multivariate_gaussian_log_prob(std::span<const double> x, std::span<const double> mean,
                                      MatrixView<double> covariance) {
    const std::size_t d = x.size();
    check(mean.size() >= d, "mean is shorter than the sample");
    check(covariance.rows >= d && covariance.cols >= d, "covariance is smaller than the sample");
    // Keeps the caller's strides, so only the leading d × d block is read.
    const MatrixView<double> leading{covariance.data, d, d, covariance.row_stride, covariance.col_stride};
    const EliminatedCovariance eliminated(leading);
    std::vector<double> scratch(eliminated.scratch_size());
    double out = 0.0;
    // With count 1 every lane reads row 0, so the row stride is never multiplied by a nonzero
    // index.
    eliminated.log_probs(x.data(), d, 1, mean.data(), &out, scratch.data());
    return out;
}

}  // namespace velmoran
