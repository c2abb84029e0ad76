#include "core/base/row_gram.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

constexpr std::size_t kWidth = RowPanels::kWidth;
// Columns per pass over a pair of panels: 2 x 32 KB, held in the core's own cache.
constexpr std::size_t kDepth = 256;

// tile[r][l] (16×16, row-major) += Σₖ x[k][r]·y[k][l] over the d columns of two
// panels, k ascending: R rows of x at a time against the sixteen lanes of y in
// vectors of V, the sums kept in registers through each pass of kDepth columns:
// four rows of eight lanes where the vector unit has 32 registers, two of four or
// one of two where it has 16.
template <class V, std::size_t R>
VELMORAN_KERNEL_BODY void panel_pair_body(const double* x, const double* y, std::size_t d, double* tile) {
    constexpr std::size_t W = sizeof(V) / sizeof(double), N = kWidth / W;
    for (std::size_t k0 = 0; k0 < d; k0 += kDepth) {
        const std::size_t k1 = std::min(d, k0 + kDepth);
        for (std::size_t r0 = 0; r0 < kWidth; r0 += R) {
            // Vectors move in and out through a local one, so the sums stay in registers.
            V sums[R][N];
            for (std::size_t r = 0; r < R; ++r)
                for (std::size_t s = 0; s < N; ++s) {
                    V sum;
                    std::memcpy(&sum, tile + (r0 + r) * kWidth + s * W, sizeof sum);
                    sums[r][s] = sum;
                }
            for (std::size_t k = k0; k < k1; ++k) {
                const double* xk = x + k * kWidth + r0;
                for (std::size_t s = 0; s < N; ++s) {
                    V v;
                    std::memcpy(&v, y + k * kWidth + s * W, sizeof v);
                    for (std::size_t r = 0; r < R; ++r) sums[r][s] += xk[r] * v;
                }
            }
            for (std::size_t r = 0; r < R; ++r)
                for (std::size_t s = 0; s < N; ++s) {
                    const V sum = sums[r][s];
                    std::memcpy(tile + (r0 + r) * kWidth + s * W, &sum, sizeof sum);
                }
        }
    }
}

VELMORAN_TARGET_AVX512 void panel_pair_avx512(const double* x, const double* y, std::size_t d, double* tile) {
    panel_pair_body<lanes::Vec<8>::Lanes, 4>(x, y, d, tile);
}
VELMORAN_TARGET_AVX2 void panel_pair_avx2(const double* x, const double* y, std::size_t d, double* tile) {
    panel_pair_body<lanes::Vec<4>::Lanes, 2>(x, y, d, tile);
}
void panel_pair_baseline(const double* x, const double* y, std::size_t d, double* tile) {
    panel_pair_body<lanes::Vec<2>::Lanes, 1>(x, y, d, tile);
}

void panel_pair(const double* x, const double* y, std::size_t d, double* tile) {
    if (cpu_has_avx512f()) return panel_pair_avx512(x, y, d, tile);
    if (cpu_has_avx2()) return panel_pair_avx2(x, y, d, tile);
    panel_pair_baseline(x, y, d, tile);
}

}  // namespace

RowPanels::RowPanels(std::size_t rows, std::size_t cols)
    : rows_(rows), cols_(cols), values_(bytes_for<double>(panels() * kWidth, cols) / sizeof(double)) {
    if (rows_ % kWidth == 0) return;
    const std::size_t last = panels() - 1;
    for (std::size_t k = 0; k < cols_; ++k) std::fill(column(last, k) + rows_in(last), column(last, k) + kWidth, 0.0);
}

std::size_t RowPanels::rows_in(std::size_t p) const { return std::min(kWidth, rows_ - p * kWidth); }

Eigen::MatrixXd row_gram(const RowPanels& W) {
    using Eigen::Index;
    const std::size_t n = W.rows(), panels = W.panels();
    Eigen::MatrixXd gram(static_cast<Index>(n), static_cast<Index>(n));
    // Pair (p, q), q <= p, is number p(p+1)/2 + q.
    parallel_for_each(0, panels * (panels + 1) / 2, [&](std::size_t t) {
        std::size_t p = 0;
        while ((p + 1) * (p + 2) / 2 <= t) ++p;
        const std::size_t q = t - p * (p + 1) / 2;
        double tile[kWidth * kWidth] = {};
        panel_pair(W.column(p, 0), W.column(q, 0), W.cols(), tile);
        for (std::size_t r = 0; r < W.rows_in(p); ++r)
            for (std::size_t l = 0; l < W.rows_in(q); ++l)
                gram(Index(p * kWidth + r), Index(q * kWidth + l)) = tile[r * kWidth + l];
    });
    for (Index j = 1; j < Index(n); ++j)
        for (Index i = 0; i < j; ++i) gram(i, j) = gram(j, i);
    return gram;
}

Eigen::VectorXd transpose_times(const RowPanels& W, const Eigen::VectorXd& a) {
    Eigen::VectorXd out(static_cast<Eigen::Index>(W.cols()));
    parallel_for(0, W.cols(), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            double sum = 0.0;
            for (std::size_t p = 0; p < W.panels(); ++p) {
                const double* column = W.column(p, k);
                for (std::size_t r = 0; r < W.rows_in(p); ++r) sum += column[r] * a[Eigen::Index(p * kWidth + r)];
            }
            out[Eigen::Index(k)] = sum;
        }
    });
    return out;
}

}  // namespace velmoran
