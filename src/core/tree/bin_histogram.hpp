// The histograms of binned growth: for each examined column, one cell per bin
// code holding the sum of the targets, the sum of their squares, the count of
// the node's entries with that code and the sum of their absolute targets (which
// bounds the rounding error of the other sums). Every cell adds its entries in
// list order, so a histogram is the same bits however it is computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmoran::tree_split {

// Counts are whole numbers, exact in a double below 2^53 entries.
struct alignas(32) BinCell {
    double sum;
    double sq;
    double count;
    double abs_sum;
};

// How many passes over a node's entries fill_bin_histograms makes for `columns`
// columns: at most one column more in any pass than in another.
std::size_t bin_histogram_passes(std::size_t columns, std::size_t cells_per_column);

// Fills the histograms of `columns.size()` columns from the node's entries:
// entry k has row `rows[k]` and target `y[k]`, and its code in column j is
// `columns[j][rows[k]]`, below `cells_per_column`. `out` holds
// columns.size() x cells_per_column cells, column after column; every cell is
// overwritten.
template <class Code>
void fill_bin_histograms(std::span<const Code* const> columns, std::span<const std::uint32_t> rows, const double* y,
                         std::size_t cells_per_column, BinCell* out);

extern template void fill_bin_histograms<std::uint8_t>(std::span<const std::uint8_t* const>,
                                                       std::span<const std::uint32_t>, const double*, std::size_t,
                                                       BinCell*);
extern template void fill_bin_histograms<std::uint16_t>(std::span<const std::uint16_t* const>,
                                                        std::span<const std::uint32_t>, const double*, std::size_t,
                                                        BinCell*);
extern template void fill_bin_histograms<std::uint32_t>(std::span<const std::uint32_t* const>,
                                                        std::span<const std::uint32_t>, const double*, std::size_t,
                                                        BinCell*);

}  // namespace velmoran::tree_split
