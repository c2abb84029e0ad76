// The pairs of rows within a squared radius of one another, every pair of rows
// met once, sixteen by sixteen. Each pair is sorted by bounds on its distance
// from dot products (a third of the work of the differences, see
// distance_slack.hpp), compared in vector lanes; only the pairs whose bounds
// straddle the radius, or whose norms overflowed, get their distance summed from
// differences in column order, which decides. So the answer is the one the
// summed distances give, on any pool and any processor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/array.hpp"
#include "core/base/function_ref.hpp"
#include "core/cluster/pair_distances.hpp"

namespace velmoran {

// Masks of one tile: bit l of rows[r] says that row 16p + r is within r2 of row
// 16q + l, bit r of cols[l] the same seen from row 16q + l. Bits past the last
// row are clear.
struct CloseTile {
    std::uint16_t rows[kDistanceTile];
    std::uint16_t cols[kDistanceTile];
};

// Called from pool threads once for every pair of panels p >= q (the diagonal
// tile holds both orders of its pairs, so there rows and cols agree).
using CloseTileVisit = function_ref<void(std::size_t p, std::size_t q, const CloseTile& tile)>;

// r2 may be 0 or +infinity; NaN (nothing is within) is the caller's to skip.
// With a filter, only the tiles it keeps are visited (it may leave out only
// tiles that hold no pair within r2).
void for_each_close_tile(const RowPanels& W, double r2, CloseTileVisit visit, const TileFilter* filter = nullptr);

}  // namespace velmoran
