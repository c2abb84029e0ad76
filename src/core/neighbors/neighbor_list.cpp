#include "core/neighbors/neighbor_list.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/cpu_dispatch.hpp"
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

// Four queries at a time, each over as many vectors of the unit's own width as
// its registers hold sums for: two of eight lanes where it has 32 registers,
// two of four or of two lanes where it has 16.
VELMORAN_TARGET_AVX512 void four_avx512(const double* const* queries, const double* block, std::size_t d, double* out) {
    block_body<lanes::Vec<8>::Lanes, 4, 2>(queries, block, d, out);
}
VELMORAN_TARGET_AVX2 void four_avx2(const double* const* queries, const double* block, std::size_t d, double* out) {
    block_body<lanes::Vec<4>::Lanes, 4, 2>(queries, block, d, out);
}
void four_baseline(const double* const* queries, const double* block, std::size_t d, double* out) {
    block_body<lanes::Vec<2>::Lanes, 4, 2>(queries, block, d, out);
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

// Calls visit(q, first_row, distances, count) with the squared distances from
// query q to the `count` rows of each block from first_row on, blocks in
// ascending order for every query; blocks_per_pass blocks at a time are scored
// against all the queries, four queries side by side.
template <class Visit>
void scan_blocks(MatrixView<double> queries, const RowBlocks& rows, Visit&& visit) {
    double distances[RowBlocks::queries_at_once * lanes];
    for (std::size_t first = 0; first < rows.blocks(); first += blocks_per_pass) {
        const std::size_t last = std::min(rows.blocks(), first + blocks_per_pass);
        for (std::size_t q0 = 0; q0 < queries.rows; q0 += RowBlocks::queries_at_once) {
            const std::size_t group = std::min(RowBlocks::queries_at_once, queries.rows - q0);
            const double* group_rows[RowBlocks::queries_at_once];
            for (std::size_t g = 0; g < RowBlocks::queries_at_once; ++g)
                group_rows[g] = queries.row(q0 + std::min(g, group - 1)).data;
            for (std::size_t b = first; b < last; ++b) {
                rows.distances(group_rows, b, distances);
                const std::size_t in_block = std::min(lanes, rows.rows() - b * lanes);
                for (std::size_t g = 0; g < group; ++g) visit(q0 + g, b * lanes, distances + g * lanes, in_block);
            }
        }
    }
}

void by_insertion(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    std::vector<std::size_t> counts(queries.rows, 0);
    scan_blocks(queries, rows, [&](std::size_t q, std::size_t first_row, const double* distances, std::size_t n) {
        std::span<Neighbor> list = out.subspan(q * k, k);
        std::size_t& count = counts[q];
        for (std::size_t l = 0; l < n; ++l) {
            const double d = distances[l];
            if (count < k || d < list[k - 1].distance) offer(list, count, d, first_row + l);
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
    parallel_for(0, blocks(), [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first * lanes; i < std::min(rows_, last * lanes); ++i) {
            double* block = values_.data() + (i / lanes) * lanes * cols_;
            for (std::size_t c = 0; c < cols_; ++c) block[c * lanes + i % lanes] = rows(i, c);
        }
    });
}

void RowBlocks::distances(const double* query, std::size_t b, double* out) const {
    const double* block = values_.data() + b * lanes * cols_;
    if (cpu_has_avx512f()) return one_avx512(query, block, cols_, out);
    if (cpu_has_avx2()) return one_avx2(query, block, cols_, out);
    one_baseline(query, block, cols_, out);
}

void RowBlocks::distances(const double* const* queries, std::size_t b, double* out) const {
    const double* block = values_.data() + b * lanes * cols_;
    if (cpu_has_avx512f()) return four_avx512(queries, block, cols_, out);
    if (cpu_has_avx2()) return four_avx2(queries, block, cols_, out);
    four_baseline(queries, block, cols_, out);
}

void within_exhaustive(MatrixView<double> queries, const RowBlocks& rows, double r2, std::span<NeighborList> kept) {
    check(kept.size() == queries.rows, "one list per query");
    scan_blocks(queries, rows, [&](std::size_t q, std::size_t first_row, const double* distances, std::size_t n) {
        for (std::size_t l = 0; l < n; ++l)
            if (distances[l] <= r2) kept[q].push_back({distances[l], first_row + l});
    });
}

void k_nearest_exhaustive(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    check(k <= rows.rows() && out.size() == queries.rows * k, "neighbour count exceeds the rows searched");
    if (k == 0 || queries.rows == 0) return;
    if (k <= insertion_k) by_insertion(queries, rows, k, out);
    else by_selection(queries, rows, k, out);
}

}  // namespace velmoran
