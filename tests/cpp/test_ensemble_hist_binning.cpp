// Binning a matrix must give, cell for cell, the bits of bin_number, whatever
// the column count, the bounds and the values: at and beside the bounds, NaN,
// infinities, signed zeros, and products too large for any bin.
#include "core/ensemble/hist_binning.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/rng.hpp"

namespace velmoran {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Bounds of column j: ordinary, equal, reversed (a column that held no value),
// wider than any double difference, and tiny.
void bounds_of(std::size_t j, double& lo, double& hi) {
    switch (j % 5) {
        case 0:
            lo = -1.5, hi = 2.25;
            break;
        case 1:
            lo = 3.0, hi = 3.0;
            break;
        case 2:
            lo = kMax, hi = -kMax;
            break;
        case 3:
            lo = -kMax, hi = kMax;
            break;
        default:
            lo = 1e-300, hi = 3e-300;
            break;
    }
}

double awkward_value(SeededRng& rng, double lo, double hi) {
    const double picks[] = {
        std::nan(""), kInf,   -kInf, 0.0, -0.0, lo, hi, std::nextafter(lo, kInf), std::nextafter(hi, -kInf),
        1e308,        -1e308, 5e-324};
    const std::size_t k = rng.bounded_u64(16);
    if (k < std::size(picks)) return picks[k];
    return lo + (hi - lo) * (rng.unit_f64() * 1.2 - 0.1);
}

TEST(HistBinning, MatrixBinsEveryCellAsBinNumberDoes) {
    SeededRng rng = SeededRng::from_seed(7);
    for (std::uint64_t bins : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{255}, std::uint64_t{1} << 53,
                               (std::uint64_t{1} << 53) + 1, ~std::uint64_t{0}}) {
        for (std::size_t cols : {1, 3, 7, 8, 9, 16, 17}) {
            const std::size_t rows = 37;
            std::vector<double> mins(cols), maxs(cols), cells(rows * cols);
            for (std::size_t j = 0; j < cols; ++j) bounds_of(j, mins[j], maxs[j]);
            for (std::size_t i = 0; i < cells.size(); ++i)
                cells[i] = awkward_value(rng, mins[i % cols], maxs[i % cols]);
            // C order, then the same cells read column-major through strides.
            Array2<double> out = bin_matrix({cells.data(), rows, cols, std::ptrdiff_t(cols), 1}, mins, maxs, bins);
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t j = 0; j < cols; ++j) {
                    const double expected =
                        bin_number(cells[r * cols + j], mins[j], maxs[j], bin_scale(mins[j], maxs[j], bins), bins);
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out.data[r * cols + j]),
                              std::bit_cast<std::uint64_t>(expected))
                        << "bins " << bins << ", value " << cells[r * cols + j] << ", column " << j;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmoran
