// The histogram kernel must give the very bits of the plain loop below (every
// cell adding its entries in list order), whatever the columns, codes and targets.
#include "core/tree/bin_histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/base/rng.hpp"

namespace velmoran::tree_split {
namespace {

// The reference the kernel is held to. Each column's cells start at j * cells_per_column, and
// entry k adds y[k] (taken by its place in the list, not by its row) to the cell named by that
// column's code for rows[k], in list order. Every code must be below cells_per_column. Example:
// rows {4, 1} with y {2, -3}, where both rows have code 0, leave cell 0 with sum -1, sq 13, count
// 2 and abs_sum 5.
template <class Code>
std::vector<BinCell> plain_histograms(const std::vector<const Code*>& columns, const std::vector<std::uint32_t>& rows,
                                      const std::vector<double>& y, std::size_t cells_per_column) {
    // Cells that no entry reaches keep these zeros, so the kernel must also write zeros into cells
    // it never adds to.
    std::vector<BinCell> out(columns.size() * cells_per_column, BinCell{0.0, 0.0, 0.0, 0.0});
    for (std::size_t j = 0; j < columns.size(); ++j) {
        BinCell* cells = out.data() + j * cells_per_column;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            BinCell& cell = cells[columns[j][rows[k]]];
            const double v = y[k];
            cell.sum += v;
            cell.sq += v * v;
            cell.count += 1.0;
            cell.abs_sum += std::fabs(v);
        }
    }
    return out;
}

// Random draws every code uniformly, One gives a whole column a single code, and Skewed favours
// the lowest codes. AscendingSubset lists some table rows once each, in order; ShuffledWithRepeats
// draws rows with replacement.
enum class Codes { Random, One, Skewed };
enum class Rows { AscendingSubset, ShuffledWithRepeats };
enum class Targets { Normal, Special };

struct Case {
    std::string name;
    // table_rows bounds the row indices in the list, and entries sets how long the list is.
    std::size_t table_rows;  // rows of the code table
    std::size_t entries;     // length of the row list
    std::size_t cells_per_column;
    Codes codes;
    Rows rows;
    Targets targets;
};

// Extremes of the targets: signed zero, NaN, infinities (inf + -inf in a cell
// makes a NaN), overflowing squares, subnormals. Of two different NaNs an add
// keeps the one the compiler places first, in either loop, so the NaN given is
// the one inf - inf makes: every NaN of a cell then has the same bits.
constexpr double specials[] = {-0.0,
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               1e308,
                               -1e308,
                               1e200,
                               1e-310,
                               -5e-324,
                               3.0,
                               -0.5};

// Builds a code table of n_columns columns, a row list and its targets from one seeded stream,
// then compares the kernel against plain_histograms byte by byte.
template <class Code>
void expect_plain_loop_bits(const Case& c, std::size_t n_columns, std::uint64_t seed) {
    SeededRng rng = SeededRng::from_seed(seed);
    std::vector<std::vector<Code>> table(n_columns, std::vector<Code>(c.table_rows));
    for (auto& column : table) {
        // This is drawn for every column in every mode, so the generator also advances for Random
        // and Skewed columns.
        const std::uint64_t one = rng.bounded_u64(c.cells_per_column);
        for (Code& code : column) {
            switch (c.codes) {
                case Codes::Random:
                    code = static_cast<Code>(rng.bounded_u64(c.cells_per_column));
                    break;
                case Codes::One:
                    code = static_cast<Code>(one);
                    break;
                // mostly the lowest codes, runs of equal codes common
                case Codes::Skewed:
                    // With bit 62 forced on, the trailing-zero count is at most 62. A code of c
                    // needs c trailing zeros in the draw, so code 0 is the most common and each
                    // higher code is rarer. Counts past the last cell are clamped to
                    // cells_per_column - 1, so with 3 cells every count of 2 or more becomes code
                    // 2.
                    code = static_cast<Code>(std::min<std::uint64_t>(
                        std::countr_zero(rng.bounded_u64(1ull << 63) | (1ull << 62)), c.cells_per_column - 1));
            }
        }
    }
    // The subset keeps each table row with odds entries / table_rows and stops at entries, so the
    // list can come out shorter than entries.
    std::vector<std::uint32_t> rows;
    if (c.rows == Rows::AscendingSubset) {
        for (std::uint32_t r = 0; r < c.table_rows && rows.size() < c.entries; ++r)
            if (rng.bounded_u64(c.table_rows) < c.entries) rows.push_back(r);
    } else {
        for (std::size_t k = 0; k < c.entries; ++k)
            rows.push_back(static_cast<std::uint32_t>(rng.bounded_u64(c.table_rows)));
    }
    // The targets are sized by the list actually built, not by c.entries, because the subset may
    // fall short.
    std::vector<double> y(rows.size());
    for (double& v : y)
        v = c.targets == Targets::Normal ? rng.unit_f64() * 200.0 - 100.0
                                         : specials[rng.bounded_u64(std::size(specials))];

    std::vector<const Code*> columns;
    for (const auto& column : table) columns.push_back(column.data());
    const std::vector<BinCell> expected = plain_histograms(columns, rows, y, c.cells_per_column);
    // filled with NaN bytes first: every cell must be overwritten
    std::vector<BinCell> got(expected.size());
    std::memset(static_cast<void*>(got.data()), 0xFF, got.size() * sizeof(BinCell));
    fill_bin_histograms<Code>(columns, rows, y.data(), c.cells_per_column, got.data());
    // memcmp compares bits rather than values, so -0.0 against +0.0, or NaNs with different
    // payloads, count as mismatches. ASSERT stops at the first bad cell.
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(BinCell)), 0)
            << c.name << ", " << n_columns << " columns: cell " << i % c.cells_per_column << " of column "
            << i / c.cells_per_column << " sum " << got[i].sum << " vs " << expected[i].sum << ", squares " << got[i].sq
            << " vs " << expected[i].sq << ", count " << got[i].count << " vs " << expected[i].count;
    }
}

// A cell count of 256 covers every uint8 code. "few cells" (3) piles many entries into each cell,
// and "special targets" uses 7 cells so that infinities of both signs often meet in one cell.
const Case cases[] = {
    {"empty row list", 50, 0, 256, Codes::Random, Rows::AscendingSubset, Targets::Normal},
    {"one row", 50, 1, 256, Codes::Random, Rows::ShuffledWithRepeats, Targets::Normal},
    {"one code", 3000, 2000, 256, Codes::One, Rows::AscendingSubset, Targets::Normal},
    {"random codes", 3000, 1500, 256, Codes::Random, Rows::AscendingSubset, Targets::Normal},
    {"skewed codes", 3000, 1500, 256, Codes::Skewed, Rows::AscendingSubset, Targets::Normal},
    {"few cells", 3000, 1500, 3, Codes::Random, Rows::AscendingSubset, Targets::Normal},
    {"special targets", 3000, 2500, 7, Codes::Random, Rows::AscendingSubset, Targets::Special},
    {"rows in any order, repeated", 500, 3000, 40, Codes::Random, Rows::ShuffledWithRepeats, Targets::Normal},
};

// The seed depends only on the column count, so every case with the same count replays the same
// stream.
TEST(FillBinHistograms, SameBitsAsThePlainLoopForOneToThirtyColumns) {
    for (const Case& c : cases)
        for (std::size_t n_columns = 1; n_columns <= 30; ++n_columns)
            expect_plain_loop_bits<std::uint8_t>(c, n_columns, 1000 + n_columns);
}

TEST(FillBinHistograms, SameBitsAsThePlainLoopForWideCodes) {
    for (const Case& c : cases)
        for (std::size_t n_columns : {1, 5, 9, 17}) {
            // Both widths get the same seed and the same casts of the same draws, so they see
            // identical tables while each cell count is at most 256.
            expect_plain_loop_bits<std::uint16_t>(c, n_columns, 2000 + n_columns);
            expect_plain_loop_bits<std::uint32_t>(c, n_columns, 2000 + n_columns);
        }
    // A count of 65536 cells needs codes up to 65535, which only the uint16 width holds here.
    const Case wide[] = {
        {"all 2^16 cells", 100000, 60000, 65536, Codes::Random, Rows::AscendingSubset, Targets::Normal},
        {"large cell count, special targets", 20000, 30000, 5000, Codes::Random, Rows::ShuffledWithRepeats,
         Targets::Special},
    };
    for (const Case& c : wide)
        for (std::size_t n_columns : {1, 3, 10}) expect_plain_loop_bits<std::uint16_t>(c, n_columns, 3000 + n_columns);
}

}  // namespace
}  // namespace velmoran::tree_split
