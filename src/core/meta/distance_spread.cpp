#include "core/meta/distance_spread.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/base/scratch_array.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran::meta {
namespace {

// Observed points side by side, `kLanes` to a block, column-major within it.
constexpr std::size_t kLanes = 16;
// Columns per chunk: a block's chunk (16 KiB) and four rows' stay in the first cache.
constexpr std::size_t kChunk = 128;
// Rows per task, which read each chunk of the observed points from the first cache.
constexpr std::size_t kRowsPerTask = 32;
constexpr std::size_t kRowsAtOnce = 4;

// sums[r·16 + l] += Σ_c (rows[r][c] − block[c·16 + l])² for c in [0, cols), in
// column order, for four rows side by side and N vectors of lanes.
template <class V, std::size_t N>
VELMORAN_KERNEL_BODY void chunk_body(const double* const* rows, const double* block, std::size_t cols, double* sums) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    static_assert(N * W == kLanes);
    V acc[kRowsAtOnce][N];
    for (std::size_t r = 0; r < kRowsAtOnce; ++r)
        for (std::size_t s = 0; s < N; ++s) acc[r][s] = lanes::load<V>(sums + r * kLanes + s * W);
    for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t r = 0; r < kRowsAtOnce; ++r)
            for (std::size_t s = 0; s < N; ++s) {
                const V diff = rows[r][c] - lanes::load<V>(block + c * kLanes + s * W);
                acc[r][s] += diff * diff;
            }
    for (std::size_t r = 0; r < kRowsAtOnce; ++r)
        for (std::size_t s = 0; s < N; ++s) lanes::store(sums + r * kLanes + s * W, acc[r][s]);
}

VELMORAN_TARGET_AVX512 void chunk_avx512(const double* const* rows, const double* block, std::size_t cols,
                                         double* sums) {
    chunk_body<lanes::Vec<8>::Lanes, 2>(rows, block, cols, sums);
}
VELMORAN_TARGET_AVX2 void chunk_avx2(const double* const* rows, const double* block, std::size_t cols, double* sums) {
    chunk_body<lanes::Vec<4>::Lanes, 4>(rows, block, cols, sums);
}
void chunk_baseline(const double* const* rows, const double* block, std::size_t cols, double* sums) {
    chunk_body<lanes::Vec<2>::Lanes, 8>(rows, block, cols, sums);
}
void add_chunk(const double* const* rows, const double* block, std::size_t cols, double* sums) {
    if (cpu_has_avx512f()) return chunk_avx512(rows, block, cols, sums);
    if (cpu_has_avx2()) return chunk_avx2(rows, block, cols, sums);
    chunk_baseline(rows, block, cols, sums);
}

}  // namespace

std::vector<DistanceSpread> distance_spreads(MatrixView<double> points, std::span<const Array1<double>> observed) {
    const std::size_t d = points.cols, m = observed.size(), blocks = (m + kLanes - 1) / kLanes;
    // The observed points in blocks, chunk by chunk: chunk k of block b holds columns
    // [k·kChunk, ...) of its sixteen points, column-major; missing points are zeros.
    ScratchArray<double> packed(blocks * kLanes * d);
    parallel_for_each(0, blocks, [&](std::size_t b) {
        double* out = packed.data() + b * kLanes * d;
        for (std::size_t c0 = 0; c0 < d; c0 += kChunk) {
            const std::size_t cols = std::min(kChunk, d - c0);
            double* chunk = out + c0 * kLanes;
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::size_t i = b * kLanes + l;
                for (std::size_t c = 0; c < cols; ++c) chunk[c * kLanes + l] = i < m ? observed[i].data[c0 + c] : 0.0;
            }
        }
    });
    std::vector<DistanceSpread> out(points.rows);
    const std::size_t tasks = (points.rows + kRowsPerTask - 1) / kRowsPerTask;
    parallel_for_each(0, tasks, [&](std::size_t t) {
        const std::size_t lo = t * kRowsPerTask, count = std::min(kRowsPerTask, points.rows - lo);
        const std::size_t groups = (count + kRowsAtOnce - 1) / kRowsAtOnce;
        // The task's rows, contiguous, and their running sums for every block.
        std::vector<double> rows(groups * kRowsAtOnce * d, 0.0);
        for (std::size_t r = 0; r < count; ++r)
            for (std::size_t c = 0; c < d; ++c) rows[r * d + c] = points(lo + r, c);
        std::vector<double> sums(groups * blocks * kRowsAtOnce * kLanes, 0.0);
        for (std::size_t c0 = 0; c0 < d; c0 += kChunk) {
            const std::size_t cols = std::min(kChunk, d - c0);
            for (std::size_t b = 0; b < blocks; ++b) {
                const double* chunk = packed.data() + b * kLanes * d + c0 * kLanes;
                for (std::size_t g = 0; g < groups; ++g) {
                    const double* group[kRowsAtOnce];
                    for (std::size_t r = 0; r < kRowsAtOnce; ++r)
                        group[r] = rows.data() + (g * kRowsAtOnce + r) * d + c0;
                    add_chunk(group, chunk, cols, sums.data() + (g * blocks + b) * kRowsAtOnce * kLanes);
                }
            }
        }
        for (std::size_t r = 0; r < count; ++r) {
            DistanceSpread spread{std::numeric_limits<double>::max(), 0.0};
            const std::size_t g = r / kRowsAtOnce, in_group = r % kRowsAtOnce;
            for (std::size_t i = 0; i < m; ++i) {
                const double distance =
                    std::sqrt(sums[((g * blocks + i / kLanes) * kRowsAtOnce + in_group) * kLanes + i % kLanes]);
                if (distance > spread.largest) spread.largest = distance;
                if (distance < spread.smallest) spread.smallest = distance;
            }
            out[lo + r] = spread;
        }
    });
    return out;
}

}  // namespace velmoran::meta
