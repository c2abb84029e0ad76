#include "core/cluster/neighbour_bits.hpp"

#include <atomic>

#include "core/base/memory_need.hpp"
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

NeighbourBits::NeighbourBits(MatrixView<double> X, double r2)
    : words_(words_for(X.rows)), bits_(X.rows * words_for(X.rows), 0) {
    static_assert(64 % kDistanceTile == 0, "a tile's columns share one word");
    const RowPanels W = distance_panels(X);
    std::uint64_t* bits = bits_.data();
    for_each_distance_tile(W, [&](std::size_t p, std::size_t q, const double* tile) {
        // Row 16p + r's bits among panel q's rows, and row 16q + l's among panel p's.
        std::uint64_t across[kDistanceTile] = {};
        for (std::size_t r = 0; r < W.rows_in(p); ++r) {
            std::uint64_t mask = 0;
            for (std::size_t l = 0; l < W.rows_in(q); ++l)
                if (tile[r * kDistanceTile + l] <= r2) {
                    mask |= std::uint64_t{1} << l;
                    across[l] |= std::uint64_t{1} << r;
                }
            set_bits(bits, words_, p * kDistanceTile + r, q, mask);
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
