#include "core/neighbors/neighbor_list.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"

namespace velmoran {
namespace {

constexpr std::size_t lanes = RowBlocks::lanes;
// Blocks scored against every query of a call before the next ones: they stay
// in cache while the queries pass over them.
constexpr std::size_t blocks_per_pass = 64;
// Up to this k a sorted insertion keeps the nearest; above it, selection over all rows.
constexpr std::size_t insertion_k = 32;

// Four lanes as one vector value; a block's sixteen lanes are four such sums.
using Quad = double __attribute__((vector_size(4 * sizeof(double))));
static_assert(lanes == 16);

Quad squared_difference(Quad q, const double* values) {
    Quad v;
    std::memcpy(&v, values, sizeof v);
    const Quad diff = q - v;
    return diff * diff;
}

// Built for the wider vector unit too when the processor has it; without fused
// operations the sums are the same either way.
VELMORAN_KERNEL_BODY void block_distances_body(const double* query, const double* block, std::size_t d,
                                               double* out) {
    Quad s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (std::size_t c = 0; c < d; ++c) {
        const Quad q = Quad{} + query[c];
        const double* column = block + c * lanes;
        s0 += squared_difference(q, column);
        s1 += squared_difference(q, column + 4);
        s2 += squared_difference(q, column + 8);
        s3 += squared_difference(q, column + 12);
    }
    std::memcpy(out, &s0, sizeof s0);
    std::memcpy(out + 4, &s1, sizeof s1);
    std::memcpy(out + 8, &s2, sizeof s2);
    std::memcpy(out + 12, &s3, sizeof s3);
}

VELMORAN_TARGET_AVX2 void block_distances_avx2(const double* query, const double* block, std::size_t d,
                                               double* out) {
    block_distances_body(query, block, d, out);
}

void block_distances_baseline(const double* query, const double* block, std::size_t d, double* out) {
    block_distances_body(query, block, d, out);
}

void block_distances(const double* query, const double* block, std::size_t d, double* out) {
    if (cpu_has_avx2()) return block_distances_avx2(query, block, d, out);
    block_distances_baseline(query, block, d, out);
}

bool closer(const Neighbor& a, const Neighbor& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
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

void by_insertion(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    std::vector<std::size_t> counts(queries.rows, 0);
    double distances[lanes];
    for (std::size_t first = 0; first < rows.blocks(); first += blocks_per_pass) {
        const std::size_t last = std::min(rows.blocks(), first + blocks_per_pass);
        for (std::size_t q = 0; q < queries.rows; ++q) {
            const double* query = queries.row(q).data;
            std::span<Neighbor> list = out.subspan(q * k, k);
            std::size_t& count = counts[q];
            for (std::size_t b = first; b < last; ++b) {
                rows.distances(query, b, distances);
                const std::size_t in_block = std::min(lanes, rows.rows() - b * lanes);
                for (std::size_t l = 0; l < in_block; ++l)
                    if (count < k || distances[l] < list[k - 1].distance) offer(list, count, distances[l], b * lanes + l);
            }
        }
    }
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
    block_distances(query, values_.data() + b * lanes * cols_, cols_, out);
}

void k_nearest_exhaustive(MatrixView<double> queries, const RowBlocks& rows, std::size_t k, std::span<Neighbor> out) {
    check(k <= rows.rows() && out.size() == queries.rows * k, "neighbour count exceeds the rows searched");
    if (k == 0 || queries.rows == 0) return;
    if (k <= insertion_k) by_insertion(queries, rows, k, out);
    else by_selection(queries, rows, k, out);
}

}  // namespace velmoran
