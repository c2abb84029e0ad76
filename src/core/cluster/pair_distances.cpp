#include "core/cluster/pair_distances.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

constexpr std::size_t kWidth = RowPanels::kWidth;
constexpr std::size_t kTileValues = kWidth * kWidth;
// Columns per pass over a pair of panels: 2 x 32 KB, held in the core's own cache.
constexpr std::size_t kDepth = 256;
// Panels per side of a task's block: a task reads each pass's columns once for up
// to this many panels of the other side.
constexpr std::size_t kMaxChunk = kBlockPanels;

// tile[r][l] (16×16, row-major) += Σₖ (y[k][l] - x[k][r])² over columns [k0, k1)
// of two panels, k ascending: R rows of x at a time against the sixteen lanes of
// y in vectors of V, the sums kept in registers through the pass. The difference
// is the negation of x - y, so its square is the same to the bit.
template <class V, std::size_t R>
VELMORAN_KERNEL_BODY void distance_body(const double* x, const double* y, std::size_t k0, std::size_t k1,
                                        double* tile) {
    constexpr std::size_t W = sizeof(V) / sizeof(double), N = kWidth / W;
    for (std::size_t r0 = 0; r0 < kWidth; r0 += R) {
        V sums[R][N];
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t s = 0; s < N; ++s) sums[r][s] = lanes::load<V>(tile + (r0 + r) * kWidth + s * W);
        for (std::size_t k = k0; k < k1; ++k) {
            const double* xk = x + k * kWidth + r0;
            for (std::size_t s = 0; s < N; ++s) {
                const V v = lanes::load<V>(y + k * kWidth + s * W);
                for (std::size_t r = 0; r < R; ++r) {
                    const V diff = v - xk[r];
                    sums[r][s] += diff * diff;
                }
            }
        }
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t s = 0; s < N; ++s) lanes::store(tile + (r0 + r) * kWidth + s * W, sums[r][s]);
    }
}

VELMORAN_TARGET_AVX512 void distance_avx512(const double* x, const double* y, std::size_t k0, std::size_t k1,
                                            double* tile) {
    distance_body<lanes::Vec<8>::Lanes, 4>(x, y, k0, k1, tile);
}
VELMORAN_TARGET_AVX2 void distance_avx2(const double* x, const double* y, std::size_t k0, std::size_t k1,
                                        double* tile) {
    distance_body<lanes::Vec<4>::Lanes, 2>(x, y, k0, k1, tile);
}
void distance_baseline(const double* x, const double* y, std::size_t k0, std::size_t k1, double* tile) {
    distance_body<lanes::Vec<2>::Lanes, 1>(x, y, k0, k1, tile);
}

void distance_pass(const double* x, const double* y, std::size_t k0, std::size_t k1, double* tile) {
    if (cpu_has_avx512f()) return distance_avx512(x, y, k0, k1, tile);
    if (cpu_has_avx2()) return distance_avx2(x, y, k0, k1, tile);
    distance_baseline(x, y, k0, k1, tile);
}

// tile[r][l] += Σₖ x[k][r]·y[k][l] over columns [k0, k1), fused: four rows of x at
// a time against the sixteen lanes of y.
VELMORAN_TARGET_AVX512 void dot_avx512(const double* x, const double* y, std::size_t k0, std::size_t k1, double* tile) {
    for (std::size_t r0 = 0; r0 < kWidth; r0 += 4) {
        __m512d sums[4][2];
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t s = 0; s < 2; ++s) sums[r][s] = _mm512_loadu_pd(tile + (r0 + r) * kWidth + s * 8);
        for (std::size_t k = k0; k < k1; ++k) {
            const __m512d low = _mm512_loadu_pd(y + k * kWidth), high = _mm512_loadu_pd(y + k * kWidth + 8);
            for (std::size_t r = 0; r < 4; ++r) {
                const __m512d xr = _mm512_set1_pd(x[k * kWidth + r0 + r]);
                sums[r][0] = _mm512_fmadd_pd(xr, low, sums[r][0]);
                sums[r][1] = _mm512_fmadd_pd(xr, high, sums[r][1]);
            }
        }
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t s = 0; s < 2; ++s) _mm512_storeu_pd(tile + (r0 + r) * kWidth + s * 8, sums[r][s]);
    }
}

// Two rows at a time against the sixteen lanes in four vectors.
VELMORAN_TARGET_AVX2_FMA void dot_avx2(const double* x, const double* y, std::size_t k0, std::size_t k1, double* tile) {
    for (std::size_t r0 = 0; r0 < kWidth; r0 += 2) {
        __m256d sums[2][4];
        for (std::size_t r = 0; r < 2; ++r)
            for (std::size_t s = 0; s < 4; ++s) sums[r][s] = _mm256_loadu_pd(tile + (r0 + r) * kWidth + s * 4);
        for (std::size_t k = k0; k < k1; ++k) {
            __m256d lanes[4];
            for (std::size_t s = 0; s < 4; ++s) lanes[s] = _mm256_loadu_pd(y + k * kWidth + s * 4);
            for (std::size_t r = 0; r < 2; ++r) {
                const __m256d xr = _mm256_set1_pd(x[k * kWidth + r0 + r]);
                for (std::size_t s = 0; s < 4; ++s) sums[r][s] = _mm256_fmadd_pd(xr, lanes[s], sums[r][s]);
            }
        }
        for (std::size_t r = 0; r < 2; ++r)
            for (std::size_t s = 0; s < 4; ++s) _mm256_storeu_pd(tile + (r0 + r) * kWidth + s * 4, sums[r][s]);
    }
}

// Without fused multiply-adds: one row at a time, in two-lane vectors.
void dot_baseline(const double* x, const double* y, std::size_t k0, std::size_t k1, double* tile) {
    using V = lanes::Vec<2>::Lanes;
    for (std::size_t r = 0; r < kWidth; ++r) {
        V sums[kWidth / 2];
        for (std::size_t s = 0; s < kWidth / 2; ++s) sums[s] = lanes::load<V>(tile + r * kWidth + s * 2);
        for (std::size_t k = k0; k < k1; ++k)
            for (std::size_t s = 0; s < kWidth / 2; ++s)
                sums[s] += x[k * kWidth + r] * lanes::load<V>(y + k * kWidth + s * 2);
        for (std::size_t s = 0; s < kWidth / 2; ++s) lanes::store(tile + r * kWidth + s * 2, sums[s]);
    }
}

void dot_pass(const double* x, const double* y, std::size_t k0, std::size_t k1, double* tile) {
    if (cpu_has_avx512f()) return dot_avx512(x, y, k0, k1, tile);
    if (cpu_has_avx2() && cpu_has_fma()) return dot_avx2(x, y, k0, k1, tile);
    dot_baseline(x, y, k0, k1, tile);
}

// Pair t of the lower triangle, diagonal included: (a, b), b <= a, numbered a(a+1)/2 + b.
std::pair<std::size_t, std::size_t> triangle_pair(std::size_t t) {
    auto a = static_cast<std::size_t>((std::sqrt(8.0 * double(t) + 1.0) - 1.0) / 2.0);
    while (a * (a + 1) / 2 > t) --a;
    while ((a + 1) * (a + 2) / 2 <= t) ++a;
    return {a, t - a * (a + 1) / 2};
}

}  // namespace

RowPanels distance_panels(MatrixView<double> X, const std::size_t* order) {
    RowPanels W(X.rows, X.cols);
    parallel_for_each(0, W.panels(), [&](std::size_t p) {
        const std::size_t rows = W.rows_in(p);
        for (std::size_t k = 0; k < X.cols; ++k) {
            double* column = W.column(p, k);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t i = p * kWidth + r;
                column[r] = X(order == nullptr ? i : order[i], k);
            }
        }
    });
    return W;
}

namespace {

using TilePass = void (*)(const double*, const double*, std::size_t, std::size_t, double*);

void for_each_tile(const RowPanels& W, TilePass pass, DistanceTileVisit visit, const TileFilter* filter) {
    const std::size_t panels = W.panels(), d = W.cols();
    // Blocks of panels small enough to leave tasks for every worker, of
    // kBlockPanels from kPanelsOfOwnBlocks panels on.
    static_assert(kPanelsOfOwnBlocks / 16 == kMaxChunk);
    const std::size_t chunk = std::clamp<std::size_t>(panels / 16, 1, kMaxChunk);
    const std::size_t chunks = (panels + chunk - 1) / chunk;
    parallel_for_each(0, chunks * (chunks + 1) / 2, [&](std::size_t t) {
        const auto [a, b] = triangle_pair(t);
        if (filter != nullptr && chunk == kBlockPanels && filter->blocks_apart(a, b)) return;
        const std::size_t p0 = a * chunk, p1 = std::min(panels, p0 + chunk);
        const std::size_t q0 = b * chunk, q1 = std::min(panels, q0 + chunk);
        // The tiles of the block to compute, in the order they are visited.
        std::pair<std::size_t, std::size_t> kept[kMaxChunk * kMaxChunk];
        std::size_t count = 0;
        for (std::size_t p = p0; p < p1; ++p)
            for (std::size_t q = q0; q < std::min(q1, p + 1); ++q)
                if (filter == nullptr || !filter->panels_apart(p, q)) kept[count++] = {p, q};
        if (count == 0) return;
        std::vector<double> tiles(count * kTileValues, 0.0);
        for (std::size_t k0 = 0; k0 < d; k0 += kDepth) {
            const std::size_t k1 = std::min(d, k0 + kDepth);
            for (std::size_t k = 0; k < count; ++k)
                pass(W.column(kept[k].first, 0), W.column(kept[k].second, 0), k0, k1, tiles.data() + k * kTileValues);
        }
        for (std::size_t k = 0; k < count; ++k) visit(kept[k].first, kept[k].second, tiles.data() + k * kTileValues);
    });
}

}  // namespace

void for_each_distance_tile(const RowPanels& W, DistanceTileVisit visit) {
    for_each_tile(W, distance_pass, visit, nullptr);
}

void for_each_dot_tile(const RowPanels& W, DistanceTileVisit visit, const TileFilter* filter) {
    for_each_tile(W, dot_pass, visit, filter);
}

namespace {

// Row i's first column; its column k lies kWidth·k further on.
const double* panel_row(const RowPanels& W, std::size_t i) { return W.column(i / kWidth, 0) + i % kWidth; }

}  // namespace

double panel_distance(const RowPanels& W, std::size_t i, std::size_t j) {
    const double *x = panel_row(W, i), *y = panel_row(W, j);
    double sum = 0.0;
    for (std::size_t k = 0; k < W.cols(); ++k) {
        const double diff = y[k * kWidth] - x[k * kWidth];
        sum += diff * diff;
    }
    return sum;
}

double panel_squared_norm(const RowPanels& W, std::size_t i) {
    const double* x = panel_row(W, i);
    double sum = 0.0;
    for (std::size_t k = 0; k < W.cols(); ++k) sum += x[k * kWidth] * x[k * kWidth];
    return sum;
}

}  // namespace velmoran
