#include "core/cluster/close_pairs.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/distance_slack.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

constexpr std::size_t kWidth = kDistanceTile;
static_assert(kWidth == 16, "a tile row's masks fill 16 bits");

// What the bounds say of a tile row's sixteen pairs: within for certain, or
// neither within nor out for certain (to be measured).
struct Sorted {
    std::uint32_t within = 0;
    std::uint32_t unsure = 0;
};

// Row i against the sixteen rows of a panel: `dots` their dot products, `norms`
// their squared norms. The bound is estimate ± slack with estimate = |x|² + |y|² -
// 2·x·y; a pair whose norms overflowed is never out for certain.
struct RowBounds {
    const double* dots;
    const double* norms;
    double norm;
    double r2;
    DistanceSlack slack;
};

// A bit per lane: lane k of a at most lane k of b (false where either is NaN).
// The lanes come by reference: a vector passed by value across a target boundary
// changes the calling convention, which clang refuses; once the sort body is
// inlined into its target's kernel these inline as one compare.
VELMORAN_TARGET_AVX512 std::uint32_t at_most(const lanes::Vec<8>::Lanes& a, const lanes::Vec<8>::Lanes& b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ);
}
VELMORAN_TARGET_AVX2 std::uint32_t at_most(const lanes::Vec<4>::Lanes& a, const lanes::Vec<4>::Lanes& b) {
    return static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LE_OQ)));
}
std::uint32_t at_most(const lanes::Vec<2>::Lanes& a, const lanes::Vec<2>::Lanes& b) {
    return static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmple_pd(a, b)));
}

// Sums of squared norms are 0 or more, and finite or +infinity: a pair is out for
// certain where estimate - slack is not at most r2 and the sum is finite.
template <class V>
VELMORAN_KERNEL_BODY Sorted sort_body(const RowBounds& b) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    constexpr std::uint32_t all = (1u << W) - 1;
    const V r2 = lanes::splat<V>(b.r2), largest = lanes::splat<V>(std::numeric_limits<double>::max());
    Sorted s;
    for (std::size_t h = 0; h < kWidth; h += W) {
        const V both = lanes::load<V>(b.norms + h) + b.norm;
        const V estimate = both - 2.0 * lanes::load<V>(b.dots + h);
        const V margin = both * b.slack.relative + b.slack.absolute;
        const std::uint32_t within = at_most(estimate + margin, r2);
        const std::uint32_t out = ~at_most(estimate - margin, r2) & at_most(both, largest);
        s.within |= within << h;
        s.unsure |= (~(within | out) & all) << h;
    }
    return s;
}

VELMORAN_TARGET_AVX512 Sorted sort_avx512(const RowBounds& b) { return sort_body<lanes::Vec<8>::Lanes>(b); }
VELMORAN_TARGET_AVX2 Sorted sort_avx2(const RowBounds& b) { return sort_body<lanes::Vec<4>::Lanes>(b); }
Sorted sort_baseline(const RowBounds& b) { return sort_body<lanes::Vec<2>::Lanes>(b); }

Sorted sort_pairs(const RowBounds& b) {
    if (cpu_has_avx512f()) return sort_avx512(b);
    if (cpu_has_avx2()) return sort_avx2(b);
    return sort_baseline(b);
}

// The 8×8 bit matrix in x (row k in byte k, column c in bit c) transposed.
std::uint64_t transpose8(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    return x ^ t ^ (t << 28);
}

// tile.cols from tile.rows, an 8×8 block at a time.
void transpose(CloseTile& tile) {
    for (std::size_t a = 0; a < 2; ++a)
        for (std::size_t c = 0; c < 2; ++c) {
            std::uint64_t block = 0;
            for (std::size_t k = 0; k < 8; ++k)
                block |= std::uint64_t((tile.rows[8 * a + k] >> (8 * c)) & 0xFF) << (8 * k);
            block = transpose8(block);
            for (std::size_t k = 0; k < 8; ++k)
                tile.cols[8 * c + k] |= static_cast<std::uint16_t>(((block >> (8 * k)) & 0xFF) << (8 * a));
        }
}

}  // namespace

void for_each_close_tile(const RowPanels& W, double r2, CloseTileVisit visit, const TileFilter* filter) {
    // Squared norms in panel order, 0 past the last row.
    std::vector<double> norms(W.panels() * kWidth, 0.0);
    parallel_for_each(0, W.rows(), [&](std::size_t i) { norms[i] = panel_squared_norm(W, i); });
    const DistanceSlack slack(W.cols());
    for_each_dot_tile(
        W,
        [&](std::size_t p, std::size_t q, const double* dots) {
            CloseTile tile{};
            const std::uint32_t present = (std::uint32_t{1} << W.rows_in(q)) - 1;
            const std::size_t rows = W.rows_in(p);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t i = p * kWidth + r;
                const Sorted s = sort_pairs({dots + r * kWidth, norms.data() + q * kWidth, norms[i], r2, slack});
                std::uint32_t within = s.within & present;
                for (std::uint32_t unsure = s.unsure & present; unsure != 0; unsure &= unsure - 1) {
                    const auto l = static_cast<std::size_t>(std::countr_zero(unsure));
                    if (panel_distance(W, i, q * kWidth + l) <= r2) within |= 1u << l;
                }
                tile.rows[r] = static_cast<std::uint16_t>(within);
            }
            transpose(tile);
            visit(p, q, tile);
        },
        filter);
}

}  // namespace velmoran
