#include "core/ensemble/hist_binning.hpp"

#include <algorithm>
#include <limits>

#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"

namespace velmoran {
namespace {

constexpr std::size_t kRowBlock = 4096;

std::size_t block_count(std::size_t rows) { return (rows + kRowBlock - 1) / kRowBlock; }

// Running bounds: only a strictly smaller (larger) value replaces, so of 0.0
// and -0.0 the first met stays, and NaN never enters.
void widen(std::vector<double>& mins, std::vector<double>& maxs, std::size_t j, double lo, double hi) {
    if (lo < mins[j]) mins[j] = lo;
    if (hi > maxs[j]) maxs[j] = hi;
}

}  // namespace

void column_bounds(MatrixView<double> X, std::vector<double>& mins, std::vector<double>& maxs) {
    constexpr double top = std::numeric_limits<double>::max();
    const std::size_t d = X.cols;
    // Each block of rows finds its own bounds; merging them in block order keeps
    // the value a single pass over the rows would.
    const std::size_t blocks = block_count(X.rows);
    std::vector<double> block_min(blocks * d, top), block_max(blocks * d, -top);
    parallel_for_each(0, blocks, [&](std::size_t b) {
        double* lo = block_min.data() + b * d;
        double* hi = block_max.data() + b * d;
        for (std::size_t r = b * kRowBlock, end = std::min(X.rows, r + kRowBlock); r < end; ++r) {
            for (std::size_t j = 0; j < d; ++j) {
                const double x = X(r, j);
                if (x < lo[j]) lo[j] = x;
                if (x > hi[j]) hi[j] = x;
            }
        }
    });
    mins.assign(d, top);
    maxs.assign(d, -top);
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t j = 0; j < d; ++j) widen(mins, maxs, j, block_min[b * d + j], block_max[b * d + j]);
}

namespace {

// Every column's bin_scale.
std::vector<double> bin_scales(std::size_t d, const std::vector<double>& mins, const std::vector<double>& maxs,
                               std::uint64_t bins) {
    std::vector<double> scale(d);
    for (std::size_t j = 0; j < d; ++j) scale[j] = bin_scale(mins[j], maxs[j], bins);
    return scale;
}

}  // namespace

BinCodes bin_codes(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                   std::uint64_t bins) {
    if (X.cols > maxs.size() || X.cols > mins.size()) fault(kFewerBounds);
    const std::vector<double> scale = bin_scales(X.cols, mins, maxs, bins);
    return BinCodes::of_values(X.rows, X.cols, bins, [&](std::size_t r, std::size_t j) {
        return bin_number(X(r, j), mins[j], maxs[j], scale[j], bins);
    });
}

void bin_matrix(MatrixView<double> X, const std::vector<double>& mins, const std::vector<double>& maxs,
                std::uint64_t bins, std::optional<Array2<double>>& out) {
    if (X.cols > maxs.size() || X.cols > mins.size()) fault(kFewerBounds);
    if (!out || out->shape[0] != X.rows || out->shape[1] != X.cols) out.emplace(Array2<double>({X.rows, X.cols}, 0.0));
    const std::size_t d = X.cols;
    const std::vector<double> scale = bin_scales(d, mins, maxs, bins);
    double* cells = out->data.data();
    parallel_for_each(0, block_count(X.rows), [&](std::size_t b) {
        for (std::size_t r = b * kRowBlock, end = std::min(X.rows, r + kRowBlock); r < end; ++r) {
            double* row = cells + r * d;
            for (std::size_t j = 0; j < d; ++j) row[j] = bin_number(X(r, j), mins[j], maxs[j], scale[j], bins);
        }
    });
}

}  // namespace velmoran
