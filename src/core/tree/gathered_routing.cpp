// Each lane holds a row's node index; one step gathers the nodes' thresholds
// and links, then the tested cells, and picks the next node from a compare
// mask. Only the leaf each row reaches comes out, so this walk gives the same
// leaves as the scalar one.
#include "core/tree/gathered_routing.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "core/base/cpu_dispatch.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmoran {

#if defined(__x86_64__)
namespace {

constexpr std::size_t kWidth = 8;    // rows in a vector
constexpr std::size_t kVectors = 4;  // vectors walked together, so that their gathers overlap
constexpr std::size_t kGroup = kWidth * kVectors;
constexpr std::uint32_t kStepsPerCheck = 4;

// The next nodes of the rows at nodes `at`, given those nodes' thresholds and
// links (right child and meta); row k's cells start at base + lane_offset[k].
template <bool unit_columns>
VELMORAN_TARGET_AVX512 VELMORAN_KERNEL_BODY __m512i next(__m512i at, __m512d threshold, __m512i link,
                                                         const double* base, __m512i lane_offset, __m512i col_stride) {
    const __m512i feature = _mm512_and_si512(_mm512_srli_epi64(link, 32), _mm512_set1_epi64(RoutingStep::kFeatureMask));
    const __m512i cell = _mm512_add_epi64(lane_offset, unit_columns ? feature : _mm512_mul_epi32(feature, col_stride));
    const __m512d x = _mm512_i64gather_pd(cell, base, 8);
    // NaN compares false, so it goes left only when the node sends missing values left.
    const __m512i missing_left = _mm512_set1_epi64(std::int64_t{RoutingStep::kMissingLeft} << 32);
    const __mmask8 left = _mm512_cmp_pd_mask(x, threshold, _CMP_LE_OQ) |
                          (_mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q) & _mm512_test_epi64_mask(link, missing_left));
    const __m512i right = _mm512_and_si512(link, _mm512_set1_epi64(std::numeric_limits<std::uint32_t>::max()));
    return _mm512_mask_blend_epi64(left, right, _mm512_add_epi64(at, _mm512_set1_epi64(1)));
}

// `links` views every step's right child and meta as one 64-bit word; the
// threshold and the word of node i are its 2i-th 8-byte element from their base.
template <bool unit_columns>
VELMORAN_TARGET_AVX512 std::size_t walk_avx512(const RoutingStep* steps, std::uint32_t max_steps, MatrixView<double> X,
                                               std::size_t* out) {
    const double* thresholds = &steps->threshold;
    const void* links = &steps->right;
    static_assert(offsetof(RoutingStep, meta) == offsetof(RoutingStep, right) + 4);
    std::int64_t lane_offsets[kWidth];
    for (std::size_t k = 0; k < kWidth; ++k) lane_offsets[k] = static_cast<std::int64_t>(k) * X.row_stride;
    const __m512i lane_offset = _mm512_loadu_si512(lane_offsets);
    const __m512i col_stride = _mm512_set1_epi64(X.col_stride);

    // Every row starts at the root, whose step needs no gather.
    const __m512d root_threshold = _mm512_set1_pd(steps->threshold);
    const __m512i root_link =
        _mm512_set1_epi64(static_cast<std::int64_t>(std::uint64_t{steps->meta} << 32 | steps->right));

    std::size_t r = 0;
    for (; r + kGroup <= X.rows; r += kGroup) {
        __m512i at[kVectors];
        const double* base[kVectors];
        for (std::size_t v = 0; v < kVectors; ++v) {
            base[v] = X.data + static_cast<std::ptrdiff_t>(r + v * kWidth) * X.row_stride;
            at[v] = max_steps == 0 ? _mm512_setzero_si512()
                                   : next<unit_columns>(_mm512_setzero_si512(), root_threshold, root_link, base[v],
                                                        lane_offset, col_stride);
        }
        for (std::uint32_t done = 1; done < max_steps;) {
            const std::uint32_t n = std::min(kStepsPerCheck, max_steps - done);
            __mmask8 moved = 0;
            for (std::uint32_t s = 0; s < n; ++s) {
                for (std::size_t v = 0; v < kVectors; ++v) {
                    const __m512i twice = _mm512_add_epi64(at[v], at[v]);
                    const __m512i to =
                        next<unit_columns>(at[v], _mm512_i64gather_pd(twice, thresholds, 8),
                                           _mm512_i64gather_epi64(twice, links, 8), base[v], lane_offset, col_stride);
                    // An internal node always moves a row on; a leaf's step stays put.
                    if (s + 1 == n) moved |= _mm512_cmpneq_epi64_mask(to, at[v]);
                    at[v] = to;
                }
            }
            done += n;
            if (moved == 0) break;
        }
        for (std::size_t v = 0; v < kVectors; ++v) _mm512_storeu_si512(out + r + v * kWidth, at[v]);
    }
    return r;
}

VELMORAN_TARGET_AVX512 std::size_t add_scaled_avx512(const double* values, std::span<const std::size_t> leaves,
                                                     double scale, std::span<double> sums) {
    const __m512d factor = _mm512_set1_pd(scale);
    std::size_t r = 0;
    for (; r + kWidth <= leaves.size(); r += kWidth) {
        const __m512d value = _mm512_i64gather_pd(_mm512_loadu_si512(leaves.data() + r), values, 8);
        const __m512d sum = _mm512_add_pd(_mm512_loadu_pd(sums.data() + r), _mm512_mul_pd(value, factor));
        _mm512_storeu_pd(sums.data() + r, sum);
    }
    return r;
}

}  // namespace
#endif

std::size_t gathered_leaf_indices(std::span<const RoutingStep> steps, std::uint32_t max_steps, MatrixView<double> X,
                                  std::span<std::size_t> out) {
#if defined(__x86_64__)
    static_assert(sizeof(std::size_t) == sizeof(std::int64_t));
    if (!cpu_has_avx512f() || steps.empty()) return 0;
    if (X.col_stride == 1) return walk_avx512<true>(steps.data(), max_steps, X, out.data());
    // A column's offset is multiplied in 32-bit lanes.
    constexpr std::ptrdiff_t kLimit = std::numeric_limits<std::int32_t>::max();
    if (X.col_stride >= -kLimit && X.col_stride <= kLimit)
        return walk_avx512<false>(steps.data(), max_steps, X, out.data());
#else
    (void)steps, (void)max_steps, (void)X, (void)out;
#endif
    return 0;
}

void add_scaled_values(const double* values, std::span<const std::size_t> leaves, double scale,
                       std::span<double> sums) {
    std::size_t r = 0;
#if defined(__x86_64__)
    if (cpu_has_avx512f()) r = add_scaled_avx512(values, leaves, scale, sums);
#endif
    for (; r < leaves.size(); ++r) {
        const double step = values[leaves[r]] * scale;
        sums[r] = sums[r] + step;
    }
}

}  // namespace velmoran
