#include "core/neighbors/neighbor_list.hpp"

#include <algorithm>

#include "core/base/fault.hpp"

namespace velmoran {
namespace {

// Training rows scored against every query of a call before the next block:
// the block stays in cache while the queries pass over it.
constexpr std::size_t block_rows = 512;
// Up to this k a sorted insertion keeps the nearest; above it, selection over all rows.
constexpr std::size_t insertion_k = 32;

bool closer(const Neighbor& a, const Neighbor& b) {
    return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
}

// The k nearest so far, sorted, in list[0, count). Candidates arrive in ascending
// row order, so one at the k-th distance comes after the held ones and stays out.
void offer(std::span<Neighbor> list, std::size_t& count, double distance, std::size_t index) {
    const std::size_t k = list.size();
    if (count == k && !(distance < list[k - 1].distance)) return;
    std::size_t pos = count < k ? count++ : k - 1;
    while (pos > 0 && distance < list[pos - 1].distance) {
        list[pos] = list[pos - 1];
        --pos;
    }
    list[pos] = {distance, index};
}

void by_insertion(MatrixView<double> queries, MatrixView<double> rows, std::size_t k, std::span<Neighbor> out) {
    const std::size_t d = rows.cols;
    std::vector<std::size_t> counts(queries.rows, 0);
    double distances[block_rows];
    for (std::size_t start = 0; start < rows.rows; start += block_rows) {
        const std::size_t stop = std::min(rows.rows, start + block_rows);
        for (std::size_t q = 0; q < queries.rows; ++q) {
            const double* query = &queries(q, 0);
            for (std::size_t r = start; r < stop; ++r) distances[r - start] = squared_distance(query, &rows(r, 0), d);
            std::span<Neighbor> list = out.subspan(q * k, k);
            for (std::size_t r = start; r < stop; ++r) offer(list, counts[q], distances[r - start], r);
        }
    }
}

void by_selection(MatrixView<double> queries, MatrixView<double> rows, std::size_t k, std::span<Neighbor> out) {
    const std::size_t d = rows.cols;
    std::vector<Neighbor> all(rows.rows);
    for (std::size_t q = 0; q < queries.rows; ++q) {
        const double* query = &queries(q, 0);
        for (std::size_t r = 0; r < rows.rows; ++r) all[r] = {squared_distance(query, &rows(r, 0), d), r};
        auto kth = all.begin() + static_cast<std::ptrdiff_t>(k);
        if (k < all.size()) std::nth_element(all.begin(), kth - 1, all.end(), closer);
        std::sort(all.begin(), kth, closer);
        std::copy(all.begin(), kth, out.begin() + static_cast<std::ptrdiff_t>(q * k));
    }
}

}  // namespace

void k_nearest_exhaustive(MatrixView<double> queries, MatrixView<double> rows, std::size_t k,
                          std::span<Neighbor> out) {
    check(k <= rows.rows && out.size() == queries.rows * k, "neighbour count exceeds the rows searched");
    if (k == 0 || queries.rows == 0) return;
    if (k <= insertion_k) by_insertion(queries, rows, k, out);
    else by_selection(queries, rows, k, out);
}

}  // namespace velmoran
