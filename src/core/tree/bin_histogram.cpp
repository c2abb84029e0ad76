#include "core/tree/bin_histogram.hpp"

#include <algorithm>

namespace velmoran::tree_split {

template <class Code>
void fill_bin_histograms(std::span<const Code* const> columns, std::span<const std::uint32_t> rows, const double* y,
                         std::size_t cells_per_column, BinCell* out) {
    std::fill_n(out, columns.size() * cells_per_column, BinCell{0.0, 0.0, 0.0, 0.0});
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const Code* codes = columns[j];
        BinCell* cells = out + j * cells_per_column;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            BinCell& cell = cells[codes[rows[k]]];
            const double v = y[k];
            cell.sum += v;
            cell.sq += v * v;
            cell.count += 1.0;
        }
    }
}

template void fill_bin_histograms<std::uint8_t>(std::span<const std::uint8_t* const>, std::span<const std::uint32_t>,
                                                const double*, std::size_t, BinCell*);
template void fill_bin_histograms<std::uint16_t>(std::span<const std::uint16_t* const>,
                                                 std::span<const std::uint32_t>, const double*, std::size_t, BinCell*);
template void fill_bin_histograms<std::uint32_t>(std::span<const std::uint32_t* const>,
                                                 std::span<const std::uint32_t>, const double*, std::size_t, BinCell*);

}  // namespace velmoran::tree_split
