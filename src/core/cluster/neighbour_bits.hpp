// Rows within a squared radius of one another, from every pair of rows measured
// once through the pair distances: one bit per pair, so a row's neighbours are
// read back in ascending order as often as needed without measuring them again.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cluster/pair_distances.hpp"

namespace velmoran {

class NeighbourBits {
public:
    // Bytes the bits of n rows take.
    static std::size_t bytes(std::size_t n);

    // The rows of W; r2 may be 0, NaN (nothing is within) or +infinity. The
    // filter may leave out tiles that hold no pair within r2.
    NeighbourBits(const RowPanels& W, double r2, const TileFilter* filter);

    // Rows j within r2 of row i (i itself included when within), ascending,
    // among the rows whose bits are set in `among` (n bits, words of 64).
    template <class Visit>
    void for_each_neighbour_among(std::size_t i, const std::uint64_t* among, Visit&& visit) const {
        const std::uint64_t* row = bits_.data() + i * words_;
        for (std::size_t w = 0; w < words_; ++w)
            for (std::uint64_t word = row[w] & among[w]; word != 0; word &= word - 1)
                visit(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    }

    std::size_t count_neighbours(std::size_t i) const;

private:
    std::size_t words_;
    std::vector<std::uint64_t> bits_;  // row i's bits at words [i·words_, (i+1)·words_)
};

}  // namespace velmoran
