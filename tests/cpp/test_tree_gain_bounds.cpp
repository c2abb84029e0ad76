// A histogram taken as its parent's less its sibling's must bound the gains the
// filled histogram gives: the best filled gain of a column lies between the
// bounds, whatever the targets (cancelling sums, huge and tiny magnitudes, ties),
// and also where the parent was itself taken from its own parent.
#include "core/tree/gain_bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/rng.hpp"

namespace velmoran::tree_split {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// rows[k] and y[k] belong together: the target sits at the same position as its row in the list.
struct Node {
    std::vector<std::uint32_t> rows;
    std::vector<double> y;
};

// The exact, directly filled histogram of one column over the node. The cells number bins + 1, the
// last holding code bins.
std::vector<BinCell> filled(const std::vector<const std::uint8_t*>& column, const Node& node, std::size_t cells) {
    std::vector<BinCell> out(cells);
    fill_bin_histograms<std::uint8_t>(column, node.rows, node.y.data(), cells, out.data());
    return out;
}

// The node's entries that the marks keep, in list order.
Node part(const Node& node, const std::vector<std::uint8_t>& keep) {
    Node out;
    for (std::size_t k = 0; k < node.rows.size(); ++k)
        if (keep[k]) {
            out.rows.push_back(node.rows[k]);
            out.y.push_back(node.y[k]);
        }
    return out;
}

// Targets that stress the bound arithmetic. Offset makes the squares dwarf the variance, Huge and
// Tiny test the ends of the double range, Whole gives many equal gains, and Spiky mixes rare 1e12
// spikes into small values.
enum class Targets { Normal, Offset, Huge, Tiny, Whole, Spiky };

// u lies in [-1, 1). Spiky draws a second number and gives 1e12 about once in 50 calls.
double target(SeededRng& rng, Targets kind) {
    const double u = rng.unit_f64() * 2.0 - 1.0;
    switch (kind) {
        case Targets::Normal:
            return u;
        case Targets::Offset:
            return 1e7 + u;  // the variance cancels nearly all of q/m
        case Targets::Huge:
            return u * 1e150;
        case Targets::Tiny:
            return u * 1e-160;
        case Targets::Whole:
            return std::floor(u * 3.0);  // many equal gains
        case Targets::Spiky:
            return rng.bounded_u64(50) == 0 ? 1e12 : u;
    }
    return u;
}

// Counts the checks in which the bounds alone already name the winner. The final test demands more
// than 300 such checks out of 1200, so the bounds must be tight, not merely valid.
int clear_leads = 0;

// Sums the node's targets and squares in list order, both over all entries and over the present
// entries (those whose code is not the missing code bins). It then runs the exact search on the
// filled cells and the bound on the derived cells with their errors.
void expect_bounds_hold(const std::string& what, const std::vector<BinCell>& exact, const std::vector<BinCell>& derived,
                        const std::vector<CellError>& errors, const Node& node, const std::uint8_t* codes,
                        std::uint64_t bins, std::uint64_t min_samples_leaf) {
    RegressionTotals totals;
    PresentTotals present;
    for (std::size_t k = 0; k < node.y.size(); ++k) {
        totals.sum += node.y[k];
        totals.sq += node.y[k] * node.y[k];
        if (codes[node.rows[k]] != bins) {
            present.sum += node.y[k];
            present.sq += node.y[k] * node.y[k];
        }
    }
    totals.n = static_cast<double>(node.y.size());
    // When no entry is missing, present becomes the full totals. Adding 0.0 turns a -0.0 sum into
    // +0.0.
    if (exact[bins].count == 0.0) present = {totals.sum + 0.0, totals.sq + 0.0};
    Split best;
    best.gain = -kInfinity;
    // The exact sweep over column 0, starting from best.gain = -inf so that any valid split
    // replaces it.
    search_histogram(exact.data(), bins, 0, totals, present, {min_samples_leaf}, best);
    const GainRange range =
        bound_histogram_gains(derived.data(), errors.data(), bins, totals, present, min_samples_leaf);
    // With no split allowed by min_samples_leaf, the bounds must also report no lead.
    if (!best.found) {
        EXPECT_EQ(range.lead_lower, -kInfinity) << what;
        return;
    }
    EXPECT_LE(range.lead_lower, best.gain) << what;
    EXPECT_GE(range.upper, best.gain) << what;
    // A lead clear of its rivals is the sweep's winner.
    if (range.lead_lower > range.rival_upper) {
        // A bin split sits halfway between bin b and b + 1, so its threshold is b + 0.5.
        EXPECT_EQ(best.threshold, static_cast<double>(range.lead_bin) + 0.5) << what;
        EXPECT_EQ(best.nan_go_left, range.lead_nan_go_left) << what;
        ++clear_leads;
    }
}

TEST(GainBounds, TheFilledBestGainLiesWithinTheBoundsOfTheDerivedHistogram) {
    SeededRng rng = SeededRng::from_seed(20261215);
    const Targets kinds[] = {Targets::Normal, Targets::Offset, Targets::Huge,
                             Targets::Tiny,   Targets::Whole,  Targets::Spiky};
    // There are 600 trials cycling the six target kinds. Every third trial has at most 41 rows,
    // odd trials have at most 6 bins, and trials with trial % 4 == 1 mark about a fifth of the
    // codes as missing (code bins).
    for (int trial = 0; trial < 600; ++trial) {
        const Targets kind = kinds[trial % std::size(kinds)];
        const std::size_t n = 2 + rng.bounded_u64(trial % 3 == 0 ? 40 : 3000);
        const std::uint64_t bins = 1 + rng.bounded_u64(trial % 2 ? 6 : 255);
        const std::uint64_t min_samples_leaf = 1 + rng.bounded_u64(3);
        const bool with_missing = trial % 4 == 1;
        std::vector<std::uint8_t> codes(n);
        for (auto& code : codes)
            code = static_cast<std::uint8_t>(with_missing && rng.bounded_u64(5) == 0 ? bins : rng.bounded_u64(bins));
        const std::vector<const std::uint8_t*> column{codes.data()};
        Node root;
        for (std::uint32_t r = 0; r < n; ++r) {
            root.rows.push_back(r);
            root.y.push_back(target(rng, kind));
        }
        // Two levels down: the child's histogram is the root's less its sibling's,
        // the grandchild's the child's derived one less its own sibling's.
        std::vector<std::uint8_t> left(n), right(n);
        // Each row goes left with odds 1/3, and right is exactly the complement, so every row
        // lands on one side.
        for (std::size_t k = 0; k < n; ++k) right[k] = !(left[k] = rng.bounded_u64(3) == 0);
        const Node small = part(root, left), child = part(root, right);
        std::vector<std::uint8_t> inner(child.rows.size()), outer(child.rows.size());
        for (std::size_t k = 0; k < inner.size(); ++k) outer[k] = !(inner[k] = rng.bounded_u64(2) == 0);
        const Node cousin = part(child, inner), grandchild = part(child, outer);

        // One extra cell beyond the bins holds the missing code.
        const std::size_t cells = bins + 1;
        const std::vector<BinCell> root_cells = filled(column, root, cells), small_cells = filled(column, small, cells);
        std::vector<BinCell> child_cells(cells);
        std::vector<CellError> child_errors(cells);
        // The root's cells are filled exactly, so no prior error is passed (nullptr). The call
        // writes the derived cells together with their error bounds.
        subtract_cells(root_cells.data(), nullptr, small_cells.data(), cells, child_cells.data(), child_errors.data());
        const std::string what = "trial " + std::to_string(trial);
        expect_bounds_hold(what + " child", filled(column, child, cells), child_cells, child_errors, child,
                           codes.data(), bins, min_samples_leaf);

        const std::vector<BinCell> cousin_cells = filled(column, cousin, cells);
        std::vector<BinCell> grandchild_cells(cells);
        std::vector<CellError> grandchild_errors(cells);
        // Here the child's own errors are passed in, so the grandchild's bounds must cover
        // rounding from both subtractions.
        subtract_cells(child_cells.data(), child_errors.data(), cousin_cells.data(), cells, grandchild_cells.data(),
                       grandchild_errors.data());
        expect_bounds_hold(what + " grandchild", filled(column, grandchild, cells), grandchild_cells, grandchild_errors,
                           grandchild, codes.data(), bins, min_samples_leaf);
    }
    EXPECT_GT(clear_leads, 300);
}

TEST(GainBounds, NonFiniteSumsLeaveTheWinnerOpen) {
    // inf - inf in the derived cells: no bound holds, so the column must be filled.
    const double inf = kInfinity;
    // Cell 0's infinite sum comes from inf - inf in the derived cells, with count 2. Cell 1 holds
    // one row, and cell 2, the missing cell, is empty.
    std::vector<BinCell> cells{{inf, inf, 2.0, inf}, {1.0, 1.0, 1.0, 1.0}, {0.0, 0.0, 0.0, 0.0}};
    std::vector<CellError> errors(3, CellError{inf, inf});
    // The arguments are 2 bins, totals {inf, inf, 3 rows} with the same infinite present sums, and
    // min_samples_leaf 1.
    const GainRange range = bound_histogram_gains(cells.data(), errors.data(), 2, {inf, inf, 3.0}, {inf, inf}, 1);
    EXPECT_EQ(range.upper, kInfinity);
}

}  // namespace
}  // namespace velmoran::tree_split
