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

// How far a cell may lie from the cell the entries would fill, and a bound on
// its entries' absolute targets.
struct CellError {
    double sum = 0.0;
    double sq = 0.0;
    double abs_sum = 0.0;
    double unused = 0.0;
};

// The error of a filled cell, whose sums add its entries one after another;
// its fourth lane holds the sum of their absolute targets.
CellError filled_cell_error(const BinCell& cell);

// parent less sibling, cell by cell, into `out` with the errors of the result
// against the real sums of its entries; `parent_error` and `sibling_error` are
// those of the two (a filled cell's from filled_cell_error).
void subtract_cells(const BinCell* parent, const CellError* parent_error, const BinCell* sibling,
                    const CellError* sibling_error, std::size_t cells, BinCell* out, CellError* out_error);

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
