// Rows within a squared radius of one another, found through a grid over a few
// columns that only skips pairs the exact test would reject: two rows whose
// squared distance (summed in column order) is at most r2 differ by at most
// sqrt(r2) in every column, so they lie in the same or in adjacent cells of a
// grid whose cells are a little wider than that. The exact test decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

class RadiusGrid {
public:
    // X row-major (row_stride == cols); r2 may be 0, NaN or +infinity. The cells
    // alone, enough to count candidates: the neighbours need gather_rows() first.
    RadiusGrid(MatrixView<double> X, double r2);

    // Copies the rows in the order of their cells, so that a cell's rows are one
    // run of memory for the neighbour searches.
    void gather_rows();

    // Calls visit(j) for every row j within r2 of row i (i itself included when
    // within), in no particular order, among the rows whose bits are set in
    // `among` (n bits, words of 64): rows outside are skipped unmeasured.
    template <class Visit>
    void for_each_neighbour_among(std::size_t i, const std::uint64_t* among, Visit&& visit) const {
        if (!(r2_ >= 0.0)) return;  // NaN: nothing is within
        const double* xi = row(i);
        for_each_candidate_cell(i, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t p = lo; p < hi; ++p) {
                const std::size_t j = order_[p];
                if ((among[j / 64] >> (j % 64) & 1) != 0 && within(xi, sorted_.data() + p * X_.cols)) visit(j);
            }
        });
    }

    std::size_t count_neighbours(std::size_t i) const {
        if (!(r2_ >= 0.0)) return 0;  // NaN: nothing is within
        const double* xi = row(i);
        std::size_t count = 0;
        for_each_candidate_cell(i, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t p = lo; p < hi; ++p) count += within(xi, sorted_.data() + p * X_.cols);
        });
        return count;
    }

    // The ordered pairs of rows (each row with itself too) that the exact test
    // meets: every pair of rows in adjacent cells.
    double candidate_pairs() const;

private:
    static constexpr int kMaxDims = 3;
    static constexpr std::uint64_t kBits = 20;  // cells per gridded column below 2^20

    const double* row(std::size_t i) const { return X_.data + i * X_.cols; }
    bool within(const double* a, const double* b) const {
        double d2 = -0.0;
        for (std::size_t c = 0; c < X_.cols; ++c) {
            const double diff = a[c] - b[c];
            d2 += diff * diff;
        }
        return d2 <= r2_;
    }
    std::uint64_t cell_coord(std::size_t i, int g) const;

    // Calls cell(lo, hi) with the range of `order_` of every cell adjacent to row i's.
    template <class Cell>
    void for_each_candidate_cell(std::size_t i, Cell&& cell) const {
        std::uint64_t centre[kMaxDims] = {};
        for (int g = 0; g < dims_; ++g) centre[g] = cell_coord(i, g);
        int offset[kMaxDims] = {};
        for (int g = 0; g < dims_; ++g) offset[g] = -1;
        for (;;) {
            bool inside = true;
            std::uint64_t key = 0;
            for (int g = 0; g < dims_; ++g) {
                const std::int64_t c = static_cast<std::int64_t>(centre[g]) + offset[g];
                if (c < 0 || c >= static_cast<std::int64_t>(cells_[g])) inside = false;
                key = (key << kBits) | static_cast<std::uint64_t>(c < 0 ? 0 : c);
            }
            if (inside) {
                auto [lo, hi] = cell_range(key);
                if (lo < hi) cell(lo, hi);
            }
            int g = 0;
            while (g < dims_ && offset[g] == 1) offset[g++] = -1;
            if (g == dims_) return;
            ++offset[g];
        }
    }
    std::pair<std::size_t, std::size_t> cell_range(std::uint64_t key) const;

    MatrixView<double> X_;
    double r2_;
    int dims_ = 0;
    std::size_t column_[kMaxDims] = {};
    double origin_[kMaxDims] = {};
    std::uint64_t cells_[kMaxDims] = {};
    double width_ = 1.0;
    std::vector<std::size_t> order_;       // rows sorted by cell key
    std::vector<double> sorted_;           // their values in that order, so a cell is one run of memory
    std::vector<std::uint64_t> keys_;      // distinct cell keys, ascending
    std::vector<std::size_t> cell_start_;  // keys_.size() + 1 offsets into order_
};

}  // namespace velmoran
