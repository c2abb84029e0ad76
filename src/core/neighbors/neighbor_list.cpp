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
// Up to this k a sorted list keeps the nearest; above it, a pool cut back by selection.
constexpr std::size_t insertion_k = 32;
// Up to this many near rows of a block are measured one by one.
constexpr std::size_t few_rows = 2;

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

// What next_near_block() reads: the four centred queries, their squared norms
// and thresholds, the blocks' values, the centre, the centred rows' squared
// norms, and the slack.
struct NearCall {
    const double* const* queries;
    const double* query_norms;
    const double* thresholds;
    const double* values;
    const double* centre;
    const double* row_norms;
    std::size_t cols;
    double keep;      // 1 less the relative slack
    double absolute;  // the slack for underflow
};

// Where the norms or the dot products overflowed, a bound says nothing: it is
// made −∞, so the row is measured.
constexpr double unbounded = std::numeric_limits<double>::infinity();

// Turns the dot products with block b in out[g·16 + l] into the bounds
// (|q|² + |v|²)·keep − 2·q·v − absolute, or −∞ where that is not finite;
// whether one is below its query's threshold. The wider variants do the same in
// their own vectors.
bool bounds_are_near(const NearCall& call, std::size_t b, double* out) {
    const double* row_norms = call.row_norms + b * lanes;
    bool near = false;
    for (std::size_t g = 0; g < RowBlocks::queries_at_once; ++g)
        for (std::size_t l = 0; l < lanes; ++l) {
            const double both = call.query_norms[g] + row_norms[l];
            double bound = both * call.keep - 2.0 * out[g * lanes + l] - call.absolute;
            if (!(bound < unbounded)) bound = -unbounded;
            out[g * lanes + l] = bound;
            near |= !(bound >= call.thresholds[g]);
        }
    return near;
}

// For blocks from `first` on: the dot products with the centred rows,
// Σ_c queries[g][c]·(block[c·16 + l] − centre[c]), fused (the centre is 0
// unless shifted), made bounds in out[g·16 + l]; stops at the first block with a near row.
template <bool shifted>
VELMORAN_TARGET_AVX512 std::size_t near_avx512(const NearCall& call, std::size_t first, std::size_t last, double* out) {
    const double* const* queries = call.queries;
    for (std::size_t b = first; b < last; ++b) {
        const double* block = call.values + b * lanes * call.cols;
        __m512d sums[4][2];
        for (auto& query_sums : sums) query_sums[0] = query_sums[1] = _mm512_setzero_pd();
        for (std::size_t c = 0; c < call.cols; ++c) {
            __m512d low = _mm512_loadu_pd(block + c * lanes), high = _mm512_loadu_pd(block + c * lanes + 8);
            if constexpr (shifted) {
                const __m512d centre = _mm512_set1_pd(call.centre[c]);
                low = _mm512_sub_pd(low, centre);
                high = _mm512_sub_pd(high, centre);
            }
            for (std::size_t g = 0; g < 4; ++g) {
                const __m512d x = _mm512_set1_pd(queries[g][c]);
                sums[g][0] = _mm512_fmadd_pd(x, low, sums[g][0]);
                sums[g][1] = _mm512_fmadd_pd(x, high, sums[g][1]);
            }
        }
        const double* row_norms = call.row_norms + b * lanes;
        const __m512d keep = _mm512_set1_pd(call.keep), absolute = _mm512_set1_pd(call.absolute);
        const __m512d infinity = _mm512_set1_pd(unbounded);
        __mmask8 near = 0;
        for (std::size_t g = 0; g < 4; ++g) {
            const __m512d query_norm = _mm512_set1_pd(call.query_norms[g]);
            const __m512d threshold = _mm512_set1_pd(call.thresholds[g]);
            for (std::size_t h = 0; h < 2; ++h) {
                const __m512d both = _mm512_add_pd(query_norm, _mm512_loadu_pd(row_norms + h * 8));
                __m512d bound = _mm512_sub_pd(
                    _mm512_sub_pd(_mm512_mul_pd(both, keep), _mm512_add_pd(sums[g][h], sums[g][h])), absolute);
                bound = _mm512_mask_mov_pd(bound, _mm512_cmp_pd_mask(bound, infinity, _CMP_NLT_UQ), -infinity);
                _mm512_storeu_pd(out + g * lanes + h * 8, bound);
                near |= _mm512_cmp_pd_mask(bound, threshold, _CMP_NGE_UQ);
            }
        }
        if (near != 0) return b;
    }
    return last;
}

// The same, eight lanes of the block at a time (sixteen sums fill the registers).
template <bool shifted>
VELMORAN_TARGET_AVX2_FMA std::size_t near_avx2(const NearCall& call, std::size_t first, std::size_t last, double* out) {
    const double* const* queries = call.queries;
    for (std::size_t b = first; b < last; ++b) {
        int near = 0;
        for (std::size_t l = 0; l < lanes; l += 8) {
            const double* block = call.values + b * lanes * call.cols + l;
            __m256d sums[4][2];
            for (auto& query_sums : sums) query_sums[0] = query_sums[1] = _mm256_setzero_pd();
            for (std::size_t c = 0; c < call.cols; ++c) {
                __m256d low = _mm256_loadu_pd(block + c * lanes), high = _mm256_loadu_pd(block + c * lanes + 4);
                if constexpr (shifted) {
                    const __m256d centre = _mm256_set1_pd(call.centre[c]);
                    low = _mm256_sub_pd(low, centre);
                    high = _mm256_sub_pd(high, centre);
                }
                for (std::size_t g = 0; g < 4; ++g) {
                    const __m256d x = _mm256_set1_pd(queries[g][c]);
                    sums[g][0] = _mm256_fmadd_pd(x, low, sums[g][0]);
                    sums[g][1] = _mm256_fmadd_pd(x, high, sums[g][1]);
                }
            }
            const double* row_norms = call.row_norms + b * lanes + l;
            const __m256d keep = _mm256_set1_pd(call.keep), absolute = _mm256_set1_pd(call.absolute);
            const __m256d infinity = _mm256_set1_pd(unbounded);
            for (std::size_t g = 0; g < 4; ++g) {
                const __m256d query_norm = _mm256_set1_pd(call.query_norms[g]);
                const __m256d threshold = _mm256_set1_pd(call.thresholds[g]);
                for (std::size_t h = 0; h < 2; ++h) {
                    const __m256d both = _mm256_add_pd(query_norm, _mm256_loadu_pd(row_norms + h * 4));
                    __m256d bound = _mm256_sub_pd(
                        _mm256_sub_pd(_mm256_mul_pd(both, keep), _mm256_add_pd(sums[g][h], sums[g][h])), absolute);
                    bound = _mm256_blendv_pd(bound, -infinity, _mm256_cmp_pd(bound, infinity, _CMP_NLT_UQ));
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
template <bool shifted>
std::size_t near_baseline(const NearCall& call, std::size_t first, std::size_t last, double* out) {
    const double* const* queries = call.queries;
    for (std::size_t b = first; b < last; ++b) {
        for (std::size_t l = 0; l < lanes; l += 4) {
            const double* block = call.values + b * lanes * call.cols + l;
            __m128d sums[4][2];
            for (auto& query_sums : sums) query_sums[0] = query_sums[1] = _mm_setzero_pd();
            for (std::size_t c = 0; c < call.cols; ++c) {
                __m128d low = _mm_loadu_pd(block + c * lanes), high = _mm_loadu_pd(block + c * lanes + 2);
                if constexpr (shifted) {
                    const __m128d centre = _mm_set1_pd(call.centre[c]);
                    low = _mm_sub_pd(low, centre);
                    high = _mm_sub_pd(high, centre);
                }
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

// The k nearest rows so far of one query. Up to insertion_k they are kept sorted
// in the output list; above it, the rows nearer than the k-th of the last
// selection gather in a pool, which a selection cuts back to the k nearest
// whenever it fills (a heap would pay a mispredicted branch per level and row).
// Candidates arrive in ascending row order, so one at the farthest distance
// comes after the held ones and stays out.
class NearestSoFar {
public:
    NearestSoFar(std::span<Neighbor> out, std::size_t rows) : out_(out) {
        const std::size_t k = out.size();
        if (k > insertion_k) pool_.resize(std::min(rows, k + std::min<std::size_t>(k, 1024)));
    }

    // The distance a row must be below to be taken: NaN, taking every row, until
    // k rows are held.
    double farthest() const { return farthest_; }

    void offer(double distance, std::size_t index) {
        if (distance >= farthest_) return;
        const std::size_t k = out_.size();
        if (pool_.empty()) {
            std::size_t pos = count_ < k ? count_++ : k - 1;
            while (pos > 0 && distance < out_[pos - 1].distance) {
                out_[pos] = out_[pos - 1];
                --pos;
            }
            out_[pos] = {distance, index};
            if (count_ == k) farthest_ = out_[k - 1].distance;
            return;
        }
        pool_[count_++] = {distance, index};
        if (count_ == pool_.size() || (count_ == k && std::isnan(farthest_))) keep_nearest();
    }

    // Writes the k nearest to the output, nearest first, once every row has been offered.
    void finish() {
        if (pool_.empty()) return;
        keep_nearest();
        const auto end = pool_.begin() + std::ptrdiff_t(out_.size());
        std::sort(pool_.begin(), end, closer);
        std::copy(pool_.begin(), end, out_.begin());
    }

private:
    void keep_nearest() {
        const auto kth = pool_.begin() + std::ptrdiff_t(out_.size() - 1);
        std::nth_element(pool_.begin(), kth, pool_.begin() + std::ptrdiff_t(count_), closer);
        count_ = out_.size();
        farthest_ = kth->distance;
    }

    std::span<Neighbor> out_;
    std::vector<Neighbor> pool_;
    std::size_t count_ = 0;
    double farthest_ = std::numeric_limits<double>::quiet_NaN();
};

// The rows of a block whose bound is below a limit (every row for a NaN limit),
// in ascending order, with their distances: a few measured one by one, more all
// sixteen at once.
struct NearRows {
    std::size_t lane[lanes];
    double distances[lanes];
    std::size_t count = 0;

    void measure(const RowBlocks& rows, const double* query, std::size_t b, const double* bounds, std::size_t n,
                 double limit) {
        for (std::size_t l = 0; l < n; ++l)
            if (!(bounds[l] >= limit)) lane[count++] = l;
        if (count > few_rows) rows.distances(query, b, distances);
        else
            for (std::size_t i = 0; i < count; ++i) distances[lane[i]] = rows.distance(query, b * lanes + lane[i]);
    }
    double distance(std::size_t i) const { return distances[lane[i]]; }
    std::size_t row(std::size_t b, std::size_t i) const { return b * lanes + lane[i]; }
};

// Calls visit(q, b, bounds, count) for the blocks b that hold a row whose lower
// bound on its distance to query q is below threshold(q) (read again after each
// visit of q), with the bounds of the block's `count` rows; blocks in ascending
// order for every query. blocks_per_pass blocks at a time are screened against
// all the queries, four queries side by side.
template <class Threshold, class Visit>
void screen_blocks(MatrixView<double> queries, const RowBlocks& rows, Threshold&& threshold, Visit&& visit) {
    constexpr std::size_t at_once = RowBlocks::queries_at_once;
    double bounds[at_once * lanes];
    const std::size_t d = rows.cols();
    std::vector<double> centred(queries.rows * d), query_norms(queries.rows);
    for (std::size_t q = 0; q < queries.rows; ++q)
        query_norms[q] = rows.centre(queries.row(q).data, centred.data() + q * d);
    for (std::size_t first = 0; first < rows.blocks(); first += blocks_per_pass) {
        const std::size_t last = std::min(rows.blocks(), first + blocks_per_pass);
        for (std::size_t q0 = 0; q0 < queries.rows; q0 += at_once) {
            const std::size_t group = std::min(at_once, queries.rows - q0);
            const double* group_rows[at_once];
            double norms[at_once];
            // The repeats of the last query that fill a short group take no row.
            double thresholds[at_once];
            for (std::size_t g = 0; g < at_once; ++g) {
                group_rows[g] = centred.data() + (q0 + std::min(g, group - 1)) * d;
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

// Only rows whose bound is below the list's farthest distance get their
// distance, which alone decides the list; a list not yet full takes every row.
void k_nearest_screened(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    std::vector<NearestSoFar> lists;
    lists.reserve(queries.rows);
    for (std::size_t q = 0; q < queries.rows; ++q) lists.emplace_back(out.subspan(q * k, k), rows.rows());
    const auto threshold = [&](std::size_t q) { return lists[q].farthest(); };
    screen_blocks(queries, rows, threshold, [&](std::size_t q, std::size_t b, const double* bounds, std::size_t n) {
        NearestSoFar& list = lists[q];
        NearRows near;
        near.measure(rows, queries.row(q).data, b, bounds, n, list.farthest());
        for (std::size_t i = 0; i < near.count; ++i) list.offer(near.distance(i), near.row(b, i));
    });
    for (NearestSoFar& list : lists) list.finish();
}

}  // namespace

// Data far from the origin are screened about the columns' means m: there the
// squared norms, and the slack with them, keep the size of the data's spread.
// Rounding the centred values moves each difference q_c − x_c by at most
// u·(|q_c − m_c| + |x_c − m_c|), a bound by at most 4u of the centred norms; the
// distance that decides, a sum of positive terms, lies within (d + 2)u of itself,
// at most 2(d + 2)u of those norms. With the (2d + 3)u of the dot products that
// stays within the slack of distance_slack.hpp.
RowBlocks::RowBlocks(MatrixView<double> rows) : rows_(rows.rows), cols_(rows.cols), centre_(rows.cols, 0.0) {
    values_.assign(blocks() * lanes * cols_, 0.0);
    norms_.assign(blocks() * lanes, 0.0);
    // The squared norms about the origin, and each block's share of the columns'
    // means and of the mean squared norm (each value divided first, so that no
    // sum overflows).
    const double share = 1.0 / static_cast<double>(std::max<std::size_t>(rows_, 1));
    std::vector<double> block_means(blocks() * (cols_ + 1), 0.0);
    parallel_for(0, blocks(), [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) {
            double* block = values_.data() + b * lanes * cols_;
            double* means = block_means.data() + b * (cols_ + 1);
            for (std::size_t i = b * lanes; i < std::min(rows_, (b + 1) * lanes); ++i) {
                double norm = 0.0;
                for (std::size_t c = 0; c < cols_; ++c) {
                    block[c * lanes + i % lanes] = rows(i, c);
                    norm += rows(i, c) * rows(i, c);
                }
                norms_[i] = norm;
                means[cols_] += norm * share;
            }
            for (std::size_t c = 0; c < cols_; ++c) {
                double sum = 0.0;  // padding rows add 0
                for (std::size_t l = 0; l < lanes; ++l) sum += block[c * lanes + l] * share;
                means[c] = sum;
            }
        }
    });
    double mean_norm = 0.0, centre_norm = 0.0;
    for (std::size_t b = 0; b < blocks(); ++b) {
        for (std::size_t c = 0; c < cols_; ++c) centre_[c] += block_means[b * (cols_ + 1) + c];
        mean_norm += block_means[b * (cols_ + 1) + cols_];
    }
    for (const double m : centre_) centre_norm += m * m;
    // Shifting costs the screen a subtraction per value: it is taken where it at
    // least halves the mean squared norm, |m|² above the spread |x|² − |m|².
    shifted_ = centre_norm > mean_norm - centre_norm;
    if (!shifted_) {
        std::fill(centre_.begin(), centre_.end(), 0.0);
        return;
    }
    parallel_for(0, blocks(), [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b)
            for (std::size_t l = 0; l < lanes; ++l) norms_[b * lanes + l] = 0.0;
        for (std::size_t b = first; b < last; ++b)
            for (std::size_t c = 0; c < cols_; ++c)
                for (std::size_t l = 0; l < lanes; ++l) {
                    const double centred = values_[(b * cols_ + c) * lanes + l] - centre_[c];
                    norms_[b * lanes + l] += centred * centred;
                }
    });
}

double RowBlocks::centre(const double* query, double* out) const {
    double norm = 0.0;
    for (std::size_t c = 0; c < cols_; ++c) {
        out[c] = query[c] - centre_[c];
        norm += out[c] * out[c];
    }
    return norm;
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

void RowBlocks::distances(const double* query, std::size_t b, double* out) const {
    const double* block = values_.data() + b * lanes * cols_;
    if (cpu_has_avx512f()) return one_avx512(query, block, cols_, out);
    if (cpu_has_avx2()) return one_avx2(query, block, cols_, out);
    one_baseline(query, block, cols_, out);
}

// Bounds less the slack of distance_slack.hpp; one that is not finite is −∞.
std::size_t RowBlocks::next_near_block(const double* const* queries, const double* query_norms,
                                       const double* thresholds, std::size_t first, std::size_t last,
                                       double* out) const {
    const DistanceSlack slack(cols_);
    const NearCall call{queries,       query_norms, thresholds,           values_.data(), centre_.data(),
                        norms_.data(), cols_,       1.0 - slack.relative, slack.absolute};
    if (cpu_has_avx512f())
        return shifted_ ? near_avx512<true>(call, first, last, out) : near_avx512<false>(call, first, last, out);
    if (cpu_has_avx2() && cpu_has_fma())
        return shifted_ ? near_avx2<true>(call, first, last, out) : near_avx2<false>(call, first, last, out);
    return shifted_ ? near_baseline<true>(call, first, last, out) : near_baseline<false>(call, first, last, out);
}

void within_exhaustive(MatrixView<double> queries, const RowBlocks& rows, double r2, std::span<NeighborList> kept) {
    check(kept.size() == queries.rows, "one list per query");
    // A bound at r2 may belong to a row at r2: the threshold is the next value up.
    const double above = std::nextafter(r2, std::numeric_limits<double>::infinity());
    const auto threshold = [&](std::size_t) { return above; };
    screen_blocks(queries, rows, threshold, [&](std::size_t q, std::size_t b, const double* bounds, std::size_t n) {
        NearRows near;
        near.measure(rows, queries.row(q).data, b, bounds, n, above);
        for (std::size_t i = 0; i < near.count; ++i)
            if (near.distance(i) <= r2) kept[q].push_back({near.distance(i), near.row(b, i)});
    });
}

void k_nearest_exhaustive(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    check(k <= rows.rows() && out.size() == queries.rows * k, "neighbour count exceeds the rows searched");
    if (k == 0 || queries.rows == 0) return;
    k_nearest_screened(queries, rows, k, out);
}

}  // namespace velmoran
