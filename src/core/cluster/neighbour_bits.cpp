#include "core/cluster/neighbour_bits.hpp"

#include <atomic>
#include <cmath>

#include "core/base/memory_need.hpp"
#include "core/cluster/close_pairs.hpp"

namespace velmoran {
namespace {

std::size_t words_for(std::size_t n) { return (n + 63) / 64; }

// Sets the 16 bits of `mask` at column 16q of row i. A word holds the columns of
// four panels; when tiles of the same word may be visited by other tasks at the
// same time (`shared`), it is written atomically.
void set_bits(std::uint64_t* bits, std::size_t words, std::size_t i, std::size_t q, std::uint64_t mask, bool shared) {
    if (mask == 0) return;
    const std::size_t column = q * kDistanceTile;
    std::uint64_t& word = bits[i * words + column / 64];
    if (shared) std::atomic_ref<std::uint64_t>(word).fetch_or(mask << (column % 64), std::memory_order_relaxed);
    else word |= mask << (column % 64);
}

}  // namespace

std::size_t NeighbourBits::bytes(std::size_t n) { return bytes_for<std::uint64_t>(n, words_for(n)); }

NeighbourBits::NeighbourBits(const RowPanels& W, double r2, const TileFilter* filter)
    : words_(words_for(W.rows())), bits_(W.rows() * words_for(W.rows()), 0) {
    static_assert(64 == kBlockPanels * kDistanceTile, "a word holds the columns of a block of panels");
    if (std::isnan(r2)) return;
    std::uint64_t* bits = bits_.data();
    const bool shared = W.panels() < kPanelsOfOwnBlocks;
    for_each_close_tile(
        W, r2,
        [&](std::size_t p, std::size_t q, const CloseTile& tile) {
            // Rows past the last have no bits.
            for (std::size_t r = 0; r < kDistanceTile; ++r)
                set_bits(bits, words_, p * kDistanceTile + r, q, tile.rows[r], shared);
            if (p == q) return;  // the diagonal tile holds both orders of its pairs
            for (std::size_t l = 0; l < kDistanceTile; ++l)
                set_bits(bits, words_, q * kDistanceTile + l, p, tile.cols[l], shared);
        },
        filter);
}

std::size_t NeighbourBits::count_neighbours(std::size_t i) const {
    std::size_t count = 0;
    for (std::size_t w = 0; w < words_; ++w) count += static_cast<std::size_t>(std::popcount(bits_[i * words_ + w]));
    return count;
}

}  // namespace velmoran
