/*
 * Builds bin code tables over a matrix, for all of its rows or for a listed subset, through
 * of_values; shaped only checks limits and picks the code width.
 */
#include "core/tree/bin_codes.hpp"

#include "core/base/fault.hpp"

namespace velmoran {

BinCodes BinCodes::shaped(std::size_t rows, std::size_t cols, std::uint64_t max_bins) {
    check(max_bins < UINT32_MAX, "max_bins is too large for the bin histograms");
    check(rows <= UINT32_MAX, "a tree is grown on at most 4294967295 rows and entries");
    BinCodes out;
    out.rows_ = rows;
    out.cols_ = cols;
    out.max_bins_ = max_bins;
    // Codes run up to the missing mark max_bins itself, so 255 bins still fit one byte (mark 255),
    // while 256 bins need two.
    out.width_ = max_bins <= UINT8_MAX ? 1 : max_bins <= UINT16_MAX ? 2 : 4;
    return out;
}

BinCodes BinCodes::build(MatrixView<double> X, std::span<const std::uint32_t> rows, std::uint64_t max_bins) {
    return of_values(rows.size(), X.cols, max_bins, [&](std::size_t p, std::size_t j) { return X(rows[p], j); });
}

BinCodes BinCodes::build(MatrixView<double> X, std::uint64_t max_bins) {
    return of_values(X.rows, X.cols, max_bins, [&](std::size_t r, std::size_t j) { return X(r, j); });
}

}  // namespace velmoran
