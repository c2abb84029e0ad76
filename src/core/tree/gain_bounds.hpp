// Bounds on the gains a histogram sweep would find, from a histogram whose cells
// are only known to within an error: a node's histogram taken as its parent's
// less its sibling's. Where the bounds leave the winner in doubt, the column's
// histogram is filled from the entries instead, so the split chosen is always
// the one the filled histograms give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/tree/bin_histogram.hpp"
#include "core/tree/split.hpp"

namespace velmoran::tree_split {

// How far a cell's sums may lie from the real sums of its entries' targets and
// squares. A filled cell's fourth lane holds the sum of its entries' absolute
// targets; a derived cell's holds a bound on it, which is read the same way.
struct CellError {
    double sum = 0.0;
    double sq = 0.0;
};

// The error of a filled cell, whose sums add its entries one after another.
CellError filled_cell_error(const BinCell& cell);

// parent less sibling, cell by cell, into `out` with the errors of the result;
// the sibling is filled, the parent filled too where `parent_error` is null.
void subtract_cells(const BinCell* parent, const CellError* parent_error, const BinCell* sibling, std::size_t cells,
                    BinCell* out, CellError* out_error);

// Bounds on the gains of the candidates of the sweep search_histogram makes
// over the same column (-inf where it has none): the highest upper bound of
// any, and the candidate with the highest lower bound (the first of equals),
// the lead, with the highest upper bound of the others. A lead whose lower
// bound passes every other upper bound is the sweep's own winner.
struct GainRange {
    double upper = -std::numeric_limits<double>::infinity();
    double lead_lower = -std::numeric_limits<double>::infinity();
    double rival_upper = -std::numeric_limits<double>::infinity();
    double lead_upper = -std::numeric_limits<double>::infinity();
    std::size_t lead_bin = 0;      // the split follows this bin
    bool lead_nan_go_left = true;  // where the lead puts the missing entries
};
GainRange bound_histogram_gains(const BinCell* cells, const CellError* errors, std::uint64_t max_bins,
                                const RegressionTotals& totals, const PresentTotals& present,
                                std::uint64_t min_samples_leaf);

}  // namespace velmoran::tree_split
