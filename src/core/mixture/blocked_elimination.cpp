#include "core/mixture/blocked_elimination.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/mixture/quad.hpp"

namespace velmoran {

namespace {

constexpr std::size_t kPanel = 64;         // pivot columns eliminated together
constexpr std::size_t kRowBlock = 32;      // rows below a panel updated by one task
constexpr std::size_t kColumnChunk = 512;  // columns of the block's rows one task updates

// The matrix, its multipliers, and the eliminated pivots of the current panel.
struct Elimination {
    double* a;
    double* multipliers;
    std::size_t d;
    const std::size_t* pivots;
    std::size_t pivot_count;

    double* row(std::size_t i) const { return a + i * d; }
    double q(std::size_t f, std::size_t i) const { return multipliers[f * d + i]; }
};

// Columns [j0, j1) of rows [i0, i1): every row takes the subtractions of the
// panel's pivots in order. Four rows by eight columns at a time stay in
// registers across the pivots, each lane its own element.
VELMORAN_KERNEL_BODY void subtract_panel_body(const Elimination& e, std::size_t i0, std::size_t i1, std::size_t j0,
                                              std::size_t j1) {
    constexpr std::size_t kRows = 4, kWidth = 8;
    std::size_t i = i0;
    for (; i + kRows <= i1; i += kRows) {
        std::size_t j = j0;
        for (; j + kWidth <= j1; j += kWidth) {
            Quad acc[kRows][2];
            for (std::size_t r = 0; r < kRows; ++r) {
                acc[r][0] = load_quad(e.row(i + r) + j);
                acc[r][1] = load_quad(e.row(i + r) + j + 4);
            }
            for (std::size_t p = 0; p < e.pivot_count; ++p) {
                const std::size_t f = e.pivots[p];
                const Quad u0 = load_quad(e.row(f) + j), u1 = load_quad(e.row(f) + j + 4);
                for (std::size_t r = 0; r < kRows; ++r) {
                    const double q = e.q(f, i + r);
                    acc[r][0] -= q * u0;
                    acc[r][1] -= q * u1;
                }
            }
            for (std::size_t r = 0; r < kRows; ++r) {
                store_quad(e.row(i + r) + j, acc[r][0]);
                store_quad(e.row(i + r) + j + 4, acc[r][1]);
            }
        }
        for (std::size_t r = 0; r < kRows; ++r)
            for (std::size_t p = 0; p < e.pivot_count; ++p) {
                const std::size_t f = e.pivots[p];
                const double q = e.q(f, i + r);
                double* target = e.row(i + r);
                const double* source = e.row(f);
                for (std::size_t jj = j; jj < j1; ++jj) target[jj] -= q * source[jj];
            }
    }
    for (; i < i1; ++i)
        for (std::size_t p = 0; p < e.pivot_count; ++p) {
            const std::size_t f = e.pivots[p];
            const double q = e.q(f, i);
            double* target = e.row(i);
            const double* source = e.row(f);
            for (std::size_t j = j0; j < j1; ++j) target[j] -= q * source[j];
        }
}

VELMORAN_TARGET_AVX2 void subtract_panel_avx2(const Elimination& e, std::size_t i0, std::size_t i1, std::size_t j0,
                                              std::size_t j1) {
    subtract_panel_body(e, i0, i1, j0, j1);
}

void subtract_panel_baseline(const Elimination& e, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    subtract_panel_body(e, i0, i1, j0, j1);
}

void subtract_panel(const Elimination& e, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    if (i0 >= i1 || j0 >= j1) return;
    if (cpu_has_avx2()) return subtract_panel_avx2(e, i0, i1, j0, j1);
    subtract_panel_baseline(e, i0, i1, j0, j1);
}

// Rows [i0, i1), all below the panel's pivots, on the panel's columns [f0, c1):
// their multipliers, and the subtractions within the panel.
void eliminate_panel_rows(const Elimination& e, std::size_t i0, std::size_t i1, std::size_t c1) {
    for (std::size_t p = 0; p < e.pivot_count; ++p) {
        const std::size_t f = e.pivots[p];
        const double* pivot_row = e.row(f);
        const double g = pivot_row[f];
        for (std::size_t i = std::max(i0, f + 1); i < i1; ++i) {
            double* row = e.row(i);
            const double q = row[f] / g;
            e.multipliers[f * e.d + i] = q;
            for (std::size_t j = f + 1; j < c1; ++j) row[j] -= q * pivot_row[j];
        }
    }
}

}  // namespace

void eliminate_without_exchanges(double* upper, double* multipliers, unsigned char* eliminated, std::size_t d,
                                 double tiny_pivot) {
    std::vector<std::size_t> pivots;
    pivots.reserve(kPanel);
    for (std::size_t f0 = 0; f0 + 1 < d; f0 += kPanel) {
        // Pivots f0 .. f1-1 on the panel's columns f0 .. c1-1; the last column has no pivot step.
        const std::size_t c1 = std::min(f0 + kPanel, d), f1 = std::min(c1, d - 1);
        // The panel's own rows, pivot after pivot: each pivot is final once the
        // pivots before it are subtracted from its row.
        pivots.clear();
        for (std::size_t f = f0; f < f1; ++f) {
            const double g = upper[f * d + f];
            eliminated[f] = std::fabs(g) >= tiny_pivot;
            if (!eliminated[f]) continue;
            pivots.push_back(f);
            const Elimination one{upper, multipliers, d, &pivots.back(), 1};
            eliminate_panel_rows(one, f + 1, c1, c1);
        }
        if (pivots.empty() || c1 == d) continue;
        const Elimination e{upper, multipliers, d, pivots.data(), pivots.size()};
        // The panel's rows right of it: row r takes the pivots above it, in order,
        // from rows that are final by then, so one task runs the rows one after
        // another on its columns.
        const std::size_t chunks = (d - c1 + kColumnChunk - 1) / kColumnChunk;
        parallel_for_each(0, chunks, [&](std::size_t chunk) {
            const std::size_t j0 = c1 + chunk * kColumnChunk, j1 = std::min(d, j0 + kColumnChunk);
            std::size_t above = 0;
            for (std::size_t r = f0 + 1; r < c1; ++r) {
                while (above < pivots.size() && pivots[above] < r) ++above;
                subtract_panel({upper, multipliers, d, pivots.data(), above}, r, r + 1, j0, j1);
            }
        });
        // Rows below the panel: their multipliers and panel columns, then the
        // columns right of the panel.
        const std::size_t blocks = (d - c1 + kRowBlock - 1) / kRowBlock;
        parallel_for_each(0, blocks, [&](std::size_t block) {
            const std::size_t i0 = c1 + block * kRowBlock, i1 = std::min(d, i0 + kRowBlock);
            eliminate_panel_rows(e, i0, i1, c1);
            for (std::size_t j0 = c1; j0 < d; j0 += kColumnChunk)
                subtract_panel(e, i0, i1, j0, std::min(d, j0 + kColumnChunk));
        });
    }
}

}  // namespace velmoran
