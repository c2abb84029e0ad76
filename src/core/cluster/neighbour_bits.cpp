#include "core/cluster/neighbour_bits.hpp"

#include <atomic>
#include <cmath>

#include "core/base/distance_slack.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/cluster/pair_distances.hpp"

namespace velmoran {
namespace {

std::size_t words_for(std::size_t n) { return (n + 63) / 64; }

// Sets the 16 bits of `mask` at column 16q of row i; other tiles of the same
// word may be written by other tasks at the same time.
void set_bits(std::uint64_t* bits, std::size_t words, std::size_t i, std::size_t q, std::uint64_t mask) {
    if (mask == 0) return;
    const std::size_t column = q * kDistanceTile;
    std::atomic_ref<std::uint64_t>(bits[i * words + column / 64])
        .fetch_or(mask << (column % 64), std::memory_order_relaxed);
}

}  // namespace

std::size_t NeighbourBits::bytes(std::size_t n) { return bytes_for<std::uint64_t>(n, words_for(n)); }

// Pairs are sorted by bounds on their distance from dot products (distance_slack.hpp):
// only pairs whose bounds straddle r2, or whose norms overflowed, get their
// distance summed from differences, which decides.
NeighbourBits::NeighbourBits(MatrixView<double> X, double r2)
    : words_(words_for(X.rows)), bits_(X.rows * words_for(X.rows), 0) {
    static_assert(64 % kDistanceTile == 0, "a tile's columns share one word");
    if (std::isnan(r2)) return;
    const RowPanels W = distance_panels(X);
    std::vector<double> norms(X.rows);
    parallel_for_each(0, X.rows, [&](std::size_t i) { norms[i] = panel_squared_norm(W, i); });
    const DistanceSlack slack(W.cols());
    std::uint64_t* bits = bits_.data();
    for_each_dot_tile(W, [&](std::size_t p, std::size_t q, const double* tile) {
        // Row 16p + r's bits among panel q's rows, and row 16q + l's among panel p's.
        std::uint64_t across[kDistanceTile] = {};
        for (std::size_t r = 0; r < W.rows_in(p); ++r) {
            const std::size_t i = p * kDistanceTile + r;
            std::uint64_t mask = 0;
            for (std::size_t l = 0; l < W.rows_in(q); ++l) {
                const std::size_t j = q * kDistanceTile + l;
                const double both = norms[i] + norms[j];
                const double estimate = both - 2.0 * tile[r * kDistanceTile + l];
                const double margin = slack.of(both);
                // Within for certain, out for certain, or else measured.
                bool within = estimate + margin <= r2;
                if (!within && !(estimate - margin > r2 && std::isfinite(both))) within = panel_distance(W, i, j) <= r2;
                if (!within) continue;
                mask |= std::uint64_t{1} << l;
                across[l] |= std::uint64_t{1} << r;
            }
            set_bits(bits, words_, i, q, mask);
        }
        if (p == q) return;  // the diagonal tile holds both orders of its pairs
        for (std::size_t l = 0; l < W.rows_in(q); ++l) set_bits(bits, words_, q * kDistanceTile + l, p, across[l]);
    });
}

std::size_t NeighbourBits::count_neighbours(std::size_t i) const {
    std::size_t count = 0;
    for (std::size_t w = 0; w < words_; ++w) count += static_cast<std::size_t>(std::popcount(bits_[i * words_ + w]));
    return count;
}

}  // namespace velmoran
