#include "core/tree/bin_histogram.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/cpu_dispatch.hpp"

namespace velmoran::tree_split {

namespace {

// One cell as four double lanes: an add of two of them is four IEEE adds, one
// 256-bit add where the machine has one and two 128-bit adds where it does not,
// with the same bits either way.
using CellLanes = double __attribute__((vector_size(32)));
static_assert(sizeof(CellLanes) == sizeof(BinCell));

// Columns filled in one pass over the entries: each entry's row and target are
// read once for all of them, and the columns' cells are independent adds, so an
// entry that hits the cell the previous entry updated waits on that store in one
// column only while the other columns proceed. A pass is as wide as keeps its
// cells within the level-1 data cache, between four and eight columns.
constexpr std::size_t narrowest_pass = 4;
constexpr std::size_t widest_pass = 8;
constexpr std::size_t pass_cell_bytes = 32 * 1024;

std::size_t pass_width(std::size_t cells_per_column) {
    const std::size_t fitting = pass_cell_bytes / (std::max<std::size_t>(cells_per_column, 1) * sizeof(BinCell));
    return std::clamp(fitting, narrowest_pass, widest_pass);
}

// Adds `step` consecutive entries to each of `width` columns, the entries of a
// column in list order.
template <std::size_t step, std::size_t width, class Code>
[[gnu::always_inline]] inline void add_entries(const Code* __restrict const* codes, CellLanes* __restrict const* cells,
                                               const std::uint32_t* rows, const double* y) {
    std::uint32_t row[step];
    CellLanes entry[step];
    for (std::size_t s = 0; s < step; ++s) {
        row[s] = rows[s];
        entry[s] = CellLanes{y[s], y[s] * y[s], 1.0, std::fabs(y[s])};
    }
#pragma GCC unroll 16
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t s = 0; s < step; ++s) {
            CellLanes* cell = cells[c] + codes[c][row[s]];
            *cell = *cell + entry[s];
        }
    }
}

template <std::size_t width, class Code>
[[gnu::always_inline]] inline void add_pass(const Code* const* columns, std::span<const std::uint32_t> rows,
                                            const double* y, std::size_t cells_per_column, BinCell* out) {
    const Code* __restrict codes[width];
    CellLanes* __restrict cells[width];
    for (std::size_t c = 0; c < width; ++c) {
        codes[c] = columns[c];
        cells[c] = reinterpret_cast<CellLanes*>(out + c * cells_per_column);
        // Each column's cells stay a base of their own: left to itself the
        // compiler rebuilds every cell address from `out`, one add more per update.
        asm("" : "+r"(cells[c]));
    }
    // Two entries a step: half the loop's own work per entry.
    std::size_t k = 0;
    for (; k + 2 <= rows.size(); k += 2) add_entries<2, width>(codes, cells, rows.data() + k, y + k);
    if (k < rows.size()) add_entries<1, width>(codes, cells, rows.data() + k, y + k);
}

// add_pass with its width chosen at run time, `width` <= count <= widest_pass.
template <class Code, std::size_t width = 1>
[[gnu::always_inline]] inline void add_pass_of(std::size_t count, const Code* const* columns,
                                               std::span<const std::uint32_t> rows, const double* y,
                                               std::size_t cells_per_column, BinCell* out) {
    if constexpr (width < widest_pass) {
        if (count != width) return add_pass_of<Code, width + 1>(count, columns, rows, y, cells_per_column, out);
    }
    add_pass<width>(columns, rows, y, cells_per_column, out);
}

// The columns go in passes of nearly equal width, so no pass is left with a
// column or two whose repeated cells it cannot hide behind others. Built for
// AVX2 and for baseline x86-64, one of the two chosen per call.
template <class Code>
VELMORAN_KERNEL_BODY void fill_body(std::span<const Code* const> columns, std::span<const std::uint32_t> rows,
                                    const double* y, std::size_t cells_per_column, BinCell* out) {
    const std::size_t passes = bin_histogram_passes(columns.size(), cells_per_column);
    std::size_t first = 0;
    for (std::size_t p = 0; p < passes; ++p) {
        const std::size_t count = (columns.size() - first) / (passes - p);
        BinCell* pass_out = out + first * cells_per_column;
        // zeroed just before the pass, while the pass's cells are still in cache
        std::fill_n(pass_out, count * cells_per_column, BinCell{0.0, 0.0, 0.0, 0.0});
        add_pass_of(count, columns.data() + first, rows, y, cells_per_column, pass_out);
        first += count;
    }
}

template <class Code>
VELMORAN_TARGET_AVX2 void fill_avx2(std::span<const Code* const> columns, std::span<const std::uint32_t> rows,
                                    const double* y, std::size_t cells_per_column, BinCell* out) {
    fill_body(columns, rows, y, cells_per_column, out);
}

template <class Code>
void fill_baseline(std::span<const Code* const> columns, std::span<const std::uint32_t> rows, const double* y,
                   std::size_t cells_per_column, BinCell* out) {
    fill_body(columns, rows, y, cells_per_column, out);
}

}  // namespace

std::size_t bin_histogram_passes(std::size_t columns, std::size_t cells_per_column) {
    const std::size_t width = pass_width(cells_per_column);
    return (columns + width - 1) / width;
}

template <class Code>
void fill_bin_histograms(std::span<const Code* const> columns, std::span<const std::uint32_t> rows, const double* y,
                         std::size_t cells_per_column, BinCell* out) {
    if (cpu_has_avx2()) return fill_avx2(columns, rows, y, cells_per_column, out);
    fill_baseline(columns, rows, y, cells_per_column, out);
}

template void fill_bin_histograms<std::uint8_t>(std::span<const std::uint8_t* const>, std::span<const std::uint32_t>,
                                                const double*, std::size_t, BinCell*);
template void fill_bin_histograms<std::uint16_t>(std::span<const std::uint16_t* const>, std::span<const std::uint32_t>,
                                                 const double*, std::size_t, BinCell*);
template void fill_bin_histograms<std::uint32_t>(std::span<const std::uint32_t* const>, std::span<const std::uint32_t>,
                                                 const double*, std::size_t, BinCell*);

}  // namespace velmoran::tree_split
