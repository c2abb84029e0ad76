#include "core/neighbors/neighbor_list.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/distance_slack.hpp"
#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

constexpr std::size_t lanes = RowBlocks::lanes;
// Blocks scored against every query of a call before the next ones: they stay
// in cache while the queries pass over them.
constexpr std::size_t blocks_per_pass = 64;
// Up to this k a sorted insertion keeps the nearest; above it, selection over all rows.
constexpr std::size_t insertion_k = 32;

static_assert(lanes % 8 == 0);

// out[q·16 + l] = Σ_c (queries[q][c] - block[c·16 + l])² from +0.0, c ascending,
// for `count` queries side by side and the lanes l of [0, N·W), W the lanes of V:
// each column of the block is read once for all.
template <class V, std::size_t count, std::size_t N>
VELMORAN_KERNEL_BODY void lanes_body(const double* const* queries, const double* block, std::size_t d, double* out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V sums[count][N] = {};
    for (std::size_t c = 0; c < d; ++c)
        for (std::size_t q = 0; q < count; ++q)
            for (std::size_t s = 0; s < N; ++s) {
                V v;
                std::memcpy(&v, block + c * lanes + s * W, sizeof v);
                const V diff = queries[q][c] - v;
                sums[q][s] += diff * diff;
            }
    for (std::size_t q = 0; q < count; ++q) std::memcpy(out + q * lanes, sums[q], sizeof sums[q]);
}

// The block's sixteen lanes, N·W at a time.
template <class V, std::size_t count, std::size_t N>
VELMORAN_KERNEL_BODY void block_body(const double* const* queries, const double* block, std::size_t d, double* out) {
    constexpr std::size_t width = N * sizeof(V) / sizeof(double);
    static_assert(lanes % width == 0);
    for (std::size_t l = 0; l < lanes; l += width) lanes_body<V, count, N>(queries, block + l, d, out + l);
}

// One query: the whole block at once.
VELMORAN_TARGET_AVX512 void one_avx512(const double* query, const double* block, std::size_t d, double* out) {
    block_body<lanes::Vec<8>::Lanes, 1, 2>(&query, block, d, out);
}
VELMORAN_TARGET_AVX2 void one_avx2(const double* query, const double* block, std::size_t d, double* out) {
    block_body<lanes::Vec<4>::Lanes, 1, 4>(&query, block, d, out);
}
void one_baseline(const double* query, const double* block, std::size_t d, double* out) {
    block_body<lanes::Vec<2>::Lanes, 1, 8>(&query, block, d, out);
}

// What next_near_block() reads: the four queries, their squared norms and
// thresholds, the blocks' values and rows' squared norms, and the slack.
struct NearCall {
    const double* const* queries;
    const double* query_norms;
    const double* thresholds;
    const double* values;
    const double* row_norms;
    std::size_t cols;
    double keep;      // 1 less the relative slack
    double absolute;  // the slack for underflow
};

// Turns the dot products with block b in out[g·16 + l] into the bounds
// (|q|² + |v|²)·keep − 2·q·v − absolute; whether one is below its query's
// threshold, or NaN. The wider variants do the same in their own vectors.
bool bounds_are_near(const NearCall& call, std::size_t b, double* out) {
    const double* row_norms = call.row_norms + b * lanes;
    bool near = false;
    for (std::size_t g = 0; g < RowBlocks::queries_at_once; ++g)
        for (std::size_t l = 0; l < lanes; ++l) {
            const double both = call.query_norms[g] + row_norms[l];
            const double bound = both * call.keep - 2.0 * out[g * lanes + l] - call.absolute;
            out[g * lanes + l] = bound;
            near |= !(bound >= call.thresholds[g]);
        }
    return near;
}

// For blocks from `first` on: the dot products Σ_c queries[g][c]·block[c·16 + l],
// fused, made bounds in out[g·16 + l]; stops at the first block with a near row.
VELMORAN_TARGET_AVX512 std::size_t near_avx512(const NearCall& call, std::size_t first, std::size_t last, double* out) {
    const double* const* queries = call.queries;
    for (std::size_t b = first; b < last; ++b) {
        const double* block = call.values + b * lanes * call.cols;
        __m512d sums[4][2];
        for (auto& query_sums : sums) query_sums[0] = query_sums[1] = _mm512_setzero_pd();
        for (std::size_t c = 0; c < call.cols; ++c) {
            const __m512d low = _mm512_loadu_pd(block + c * lanes), high = _mm512_loadu_pd(block + c * lanes + 8);
            for (std::size_t g = 0; g < 4; ++g) {
                const __m512d x = _mm512_set1_pd(queries[g][c]);
                sums[g][0] = _mm512_fmadd_pd(x, low, sums[g][0]);
                sums[g][1] = _mm512_fmadd_pd(x, high, sums[g][1]);
            }
        }
        const double* row_norms = call.row_norms + b * lanes;
        const __m512d keep = _mm512_set1_pd(call.keep), absolute = _mm512_set1_pd(call.absolute);
        __mmask8 near = 0;
        for (std::size_t g = 0; g < 4; ++g) {
            const __m512d query_norm = _mm512_set1_pd(call.query_norms[g]);
            const __m512d threshold = _mm512_set1_pd(call.thresholds[g]);
            for (std::size_t h = 0; h < 2; ++h) {
                const __m512d both = _mm512_add_pd(query_norm, _mm512_loadu_pd(row_norms + h * 8));
                const __m512d bound = _mm512_sub_pd(
                    _mm512_sub_pd(_mm512_mul_pd(both, keep), _mm512_add_pd(sums[g][h], sums[g][h])), absolute);
                _mm512_storeu_pd(out + g * lanes + h * 8, bound);
                near |= _mm512_cmp_pd_mask(bound, threshold, _CMP_NGE_UQ);
            }
        }
        if (near != 0) return b;
    }
    return last;
}

// The same, eight lanes of the block at a time (sixteen sums fill the registers).
VELMORAN_TARGET_AVX2_FMA std::size_t near_avx2(const NearCall& call, std::size_t first, std::size_t last, double* out) {
    const double* const* queries = call.queries;
    for (std::size_t b = first; b < last; ++b) {
        int near = 0;
        for (std::size_t l = 0; l < lanes; l += 8) {
            const double* block = call.values + b * lanes * call.cols + l;
            __m256d sums[4][2];
            for (auto& query_sums : sums) query_sums[0] = query_sums[1] = _mm256_setzero_pd();
            for (std::size_t c = 0; c < call.cols; ++c) {
                const __m256d low = _mm256_loadu_pd(block + c * lanes), high = _mm256_loadu_pd(block + c * lanes + 4);
                for (std::size_t g = 0; g < 4; ++g) {
                    const __m256d x = _mm256_set1_pd(queries[g][c]);
                    sums[g][0] = _mm256_fmadd_pd(x, low, sums[g][0]);
                    sums[g][1] = _mm256_fmadd_pd(x, high, sums[g][1]);
                }
            }
            const double* row_norms = call.row_norms + b * lanes + l;
            const __m256d keep = _mm256_set1_pd(call.keep), absolute = _mm256_set1_pd(call.absolute);
            for (std::size_t g = 0; g < 4; ++g) {
                const __m256d query_norm = _mm256_set1_pd(call.query_norms[g]);
                const __m256d threshold = _mm256_set1_pd(call.thresholds[g]);
                for (std::size_t h = 0; h < 2; ++h) {
                    const __m256d both = _mm256_add_pd(query_norm, _mm256_loadu_pd(row_norms + h * 4));
                    const __m256d bound = _mm256_sub_pd(
                        _mm256_sub_pd(_mm256_mul_pd(both, keep), _mm256_add_pd(sums[g][h], sums[g][h])), absolute);
                    _mm256_storeu_pd(out + g * lanes + l + h * 4, bound);
                    near |= _mm256_movemask_pd(_mm256_cmp_pd(bound, threshold, _CMP_NGE_UQ));
                }
            }
        }
        if (near != 0) return b;
    }
    return last;
}

// Without fused multiply-adds: four lanes at a time.
std::size_t near_baseline(const NearCall& call, std::size_t first, std::size_t last, double* out) {
    const double* const* queries = call.queries;
    for (std::size_t b = first; b < last; ++b) {
        for (std::size_t l = 0; l < lanes; l += 4) {
            const double* block = call.values + b * lanes * call.cols + l;
            __m128d sums[4][2];
            for (auto& query_sums : sums) query_sums[0] = query_sums[1] = _mm_setzero_pd();
            for (std::size_t c = 0; c < call.cols; ++c) {
                const __m128d low = _mm_loadu_pd(block + c * lanes), high = _mm_loadu_pd(block + c * lanes + 2);
                for (std::size_t g = 0; g < 4; ++g) {
                    const __m128d x = _mm_set1_pd(queries[g][c]);
                    sums[g][0] = _mm_add_pd(sums[g][0], _mm_mul_pd(x, low));
                    sums[g][1] = _mm_add_pd(sums[g][1], _mm_mul_pd(x, high));
                }
            }
            for (std::size_t g = 0; g < 4; ++g) {
                _mm_storeu_pd(out + g * lanes + l, sums[g][0]);
                _mm_storeu_pd(out + g * lanes + l + 2, sums[g][1]);
            }
        }
        if (bounds_are_near(call, b, out)) return b;
    }
    return last;
}

// The k nearest so far, sorted, in list[0, count). Candidates arrive in ascending
// row order, so one at the k-th distance comes after the held ones and stays out.
void offer(std::span<Neighbor> list, std::size_t& count, double distance, std::size_t index) {
    const std::size_t k = list.size();
    std::size_t pos = count < k ? count++ : k - 1;
    while (pos > 0 && distance < list[pos - 1].distance) {
        list[pos] = list[pos - 1];
        --pos;
    }
    list[pos] = {distance, index};
}

double squared_norm(const double* x, std::size_t d) {
    double sum = 0.0;
    for (std::size_t c = 0; c < d; ++c) sum += x[c] * x[c];
    return sum;
}

// Calls visit(q, b, bounds, count) for the blocks b that hold a row whose lower
// bound on its distance to query q is below threshold(q) (read again after each
// visit of q), with the bounds of the block's `count` rows; blocks in ascending
// order for every query. blocks_per_pass blocks at a time are screened against
// all the queries, four queries side by side.
template <class Threshold, class Visit>
void screen_blocks(MatrixView<double> queries, const RowBlocks& rows, Threshold&& threshold, Visit&& visit) {
    constexpr std::size_t at_once = RowBlocks::queries_at_once;
    double bounds[at_once * lanes];
    std::vector<double> query_norms(queries.rows);
    for (std::size_t q = 0; q < queries.rows; ++q) query_norms[q] = squared_norm(queries.row(q).data, rows.cols());
    for (std::size_t first = 0; first < rows.blocks(); first += blocks_per_pass) {
        const std::size_t last = std::min(rows.blocks(), first + blocks_per_pass);
        for (std::size_t q0 = 0; q0 < queries.rows; q0 += at_once) {
            const std::size_t group = std::min(at_once, queries.rows - q0);
            const double* group_rows[at_once];
            double norms[at_once];
            // The repeats of the last query that fill a short group take no row.
            double thresholds[at_once];
            for (std::size_t g = 0; g < at_once; ++g) {
                group_rows[g] = queries.row(q0 + std::min(g, group - 1)).data;
                norms[g] = query_norms[q0 + std::min(g, group - 1)];
                thresholds[g] = g < group ? threshold(q0 + g) : -std::numeric_limits<double>::infinity();
            }
            for (std::size_t b = first; b < last; ++b) {
                b = rows.next_near_block(group_rows, norms, thresholds, b, last, bounds);
                if (b == last) break;
                const std::size_t in_block = std::min(lanes, rows.rows() - b * lanes);
                for (std::size_t g = 0; g < group; ++g) {
                    visit(q0 + g, b, bounds + g * lanes, in_block);
                    thresholds[g] = threshold(q0 + g);
                }
            }
        }
    }
}

// Only rows whose bound is below the list's last distance get their distance,
// which alone decides the list; a list not yet full takes every row.
void by_insertion(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    std::vector<std::size_t> counts(queries.rows, 0);
    const auto threshold = [&](std::size_t q) {
        return counts[q] < k ? std::numeric_limits<double>::quiet_NaN() : out[q * k + k - 1].distance;
    };
    screen_blocks(queries, rows, threshold, [&](std::size_t q, std::size_t b, const double* bounds, std::size_t n) {
        std::span<Neighbor> list = out.subspan(q * k, k);
        std::size_t& count = counts[q];
        const double* query = queries.row(q).data;
        for (std::size_t l = 0; l < n; ++l) {
            if (count == k && bounds[l] >= list[k - 1].distance) continue;
            const double distance = rows.distance(query, b * lanes + l);
            if (count < k || distance < list[k - 1].distance) offer(list, count, distance, b * lanes + l);
        }
    });
}

void by_selection(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    std::vector<Neighbor> all(rows.blocks() * lanes);
    double distances[lanes];
    for (std::size_t q = 0; q < queries.rows; ++q) {
        const double* query = queries.row(q).data;
        for (std::size_t b = 0; b < rows.blocks(); ++b) {
            rows.distances(query, b, distances);
            for (std::size_t l = 0; l < lanes; ++l) all[b * lanes + l] = {distances[l], b * lanes + l};
        }
        const auto end = all.begin() + std::ptrdiff_t(rows.rows());  // padding rows dropped
        const auto kth = all.begin() + std::ptrdiff_t(k);
        if (kth != end) std::nth_element(all.begin(), kth, end, closer);
        std::sort(all.begin(), kth, closer);
        std::copy(all.begin(), kth, out.begin() + std::ptrdiff_t(q * k));
    }
}

}  // namespace

RowBlocks::RowBlocks(MatrixView<double> rows) : rows_(rows.rows), cols_(rows.cols) {
    values_.assign(blocks() * lanes * cols_, 0.0);
    norms_.assign(blocks() * lanes, 0.0);
    parallel_for(0, blocks(), [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first * lanes; i < std::min(rows_, last * lanes); ++i) {
            double* block = values_.data() + (i / lanes) * lanes * cols_;
            double norm = 0.0;
            for (std::size_t c = 0; c < cols_; ++c) {
                block[c * lanes + i % lanes] = rows(i, c);
                norm += rows(i, c) * rows(i, c);
            }
            norms_[i] = norm;
        }
    });
}

double RowBlocks::distance(const double* query, std::size_t row) const {
    const double* values = values_.data() + (row / lanes) * lanes * cols_ + row % lanes;
    double sum = 0.0;
    for (std::size_t c = 0; c < cols_; ++c) {
        const double diff = query[c] - values[c * lanes];
        sum += diff * diff;
    }
    return sum;
}

// Bounds less the slack of distance_slack.hpp; one whose norms overflowed is NaN.
std::size_t RowBlocks::next_near_block(const double* const* queries, const double* query_norms,
                                       const double* thresholds, std::size_t first, std::size_t last,
                                       double* out) const {
    const DistanceSlack slack(cols_);
    const NearCall call{queries,       query_norms, thresholds,           values_.data(),
                        norms_.data(), cols_,       1.0 - slack.relative, slack.absolute};
    if (cpu_has_avx512f()) return near_avx512(call, first, last, out);
    if (cpu_has_avx2() && cpu_has_fma()) return near_avx2(call, first, last, out);
    return near_baseline(call, first, last, out);
}

void RowBlocks::distances(const double* query, std::size_t b, double* out) const {
    const double* block = values_.data() + b * lanes * cols_;
    if (cpu_has_avx512f()) return one_avx512(query, block, cols_, out);
    if (cpu_has_avx2()) return one_avx2(query, block, cols_, out);
    one_baseline(query, block, cols_, out);
}

void within_exhaustive(MatrixView<double> queries, const RowBlocks& rows, double r2, std::span<NeighborList> kept) {
    check(kept.size() == queries.rows, "one list per query");
    // A bound at r2 may belong to a row at r2: the threshold is the next value up.
    const double above = std::nextafter(r2, std::numeric_limits<double>::infinity());
    const auto threshold = [&](std::size_t) { return above; };
    screen_blocks(queries, rows, threshold, [&](std::size_t q, std::size_t b, const double* bounds, std::size_t n) {
        for (std::size_t l = 0; l < n; ++l) {
            if (bounds[l] > r2) continue;
            const double distance = rows.distance(queries.row(q).data, b * RowBlocks::lanes + l);
            if (distance <= r2) kept[q].push_back({distance, b * RowBlocks::lanes + l});
        }
    });
}

void k_nearest_exhaustive(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    check(k <= rows.rows() && out.size() == queries.rows * k, "neighbour count exceeds the rows searched");
    if (k == 0 || queries.rows == 0) return;
    if (k <= insertion_k) by_insertion(queries, rows, k, out);
    else by_selection(queries, rows, k, out);
}

}  // namespace velmoran
