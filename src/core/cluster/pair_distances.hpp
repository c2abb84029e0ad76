// The squared distances between the rows of a matrix, every pair once: each is
// Σ_c (x_i[c] - x_j[c])² summed over the columns in order, exactly as one row
// measured against another one at a time gives it, whatever the pool or the
// machine's vector width. Rows meet sixteen others in vector lanes, and blocks of
// rows share the columns they read from cache.
#pragma once

#include <cstddef>

#include "core/base/array.hpp"
#include "core/base/function_ref.hpp"
#include "core/base/row_gram.hpp"

namespace velmoran {

// The rows of X (any strides) in the panels the distances read; with `order`
// (n row indices), row order[i] of X in place i.
RowPanels distance_panels(MatrixView<double> X, const std::size_t* order = nullptr);

// Rows per side of a tile: the panels' width.
inline constexpr std::size_t kDistanceTile = RowPanels::kWidth;

// Called from pool threads with panels p >= q and their tile: tile[r·16 + l] is the
// squared distance of rows 16p + r and 16q + l, for r below rows_in(p) and l below
// rows_in(q) (the rest is padding). Each pair (p, q) comes once. From
// kPanelsOfOwnBlocks panels on, the tiles are visited in blocks: every tile whose
// p / kBlockPanels and q / kBlockPanels are the same is visited by one task, one
// after the other, so a block's results may be written without atomics.
inline constexpr std::size_t kBlockPanels = 4;
inline constexpr std::size_t kPanelsOfOwnBlocks = 16 * kBlockPanels;
using DistanceTileVisit = function_ref<void(std::size_t p, std::size_t q, const double* tile)>;

void for_each_distance_tile(const RowPanels& W, DistanceTileVisit visit);

// Pairs of panels whose tiles are not wanted: blocks_apart(a, b) for the blocks
// of kBlockPanels panels a and b (asked first, from kPanelsOfOwnBlocks panels
// on), panels_apart(p, q) for single panels.
struct TileFilter {
    function_ref<bool(std::size_t a, std::size_t b)> blocks_apart;
    function_ref<bool(std::size_t p, std::size_t q)> panels_apart;
};

// The same tiles of dot products x_i·x_j instead, multiplies and adds fused where
// the unit offers it (a third of the work): their bits vary with the processor,
// for bounds that panel_distance() settles. With a filter, only the tiles it
// keeps.
void for_each_dot_tile(const RowPanels& W, DistanceTileVisit visit, const TileFilter* filter = nullptr);

// The squared distance of rows i and j, the bits the distance tiles give it.
double panel_distance(const RowPanels& W, std::size_t i, std::size_t j);

// Row i's squared norm, summed over the columns in order.
double panel_squared_norm(const RowPanels& W, std::size_t i);

}  // namespace velmoran
