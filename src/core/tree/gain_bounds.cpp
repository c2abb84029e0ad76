#include "core/tree/gain_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/tree/split_stats.hpp"

namespace velmoran::tree_split {
namespace {

constexpr double kUnit = 0x1p-53;  // the unit roundoff of a double
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The relative error bound of k roundings in a row, k u / (1 - k u), without
// the division where k u is small enough that 1 + 2^-10 covers the denominator.
double rounding(double k) {
    if (k < 0x1p40) return k * kUnit * (1.0 + 0x1p-10);
    return k * kUnit / (1.0 - k * kUnit);
}

// The approximate variance and gain below take up to eight roundings each
// where the sweep's own take four.
const double kRoundings = rounding(8);

// A side's sums as the sweep over the known cells computes them, and how far
// they may lie from the sums of the sweep over the filled cells.
struct Side {
    double count, sum, sq, sum_error, sq_error;
};

// The side's variance, q/m - (s/m)^2 taken with one division, and a bound on
// its distance from the filled sweep's: the change over the sums' errors, plus
// the roundings of both computations.
std::pair<double, double> variance_within(const Side& side) {
    const double m = side.count;
    if (m == 0.0) return {0.0, 0.0};
    const double per_entry = 1.0 / m;
    const double mean = side.sum * per_entry;
    const double value = side.sq * per_entry - mean * mean;
    const double s = (std::fabs(side.sum) + side.sum_error) * per_entry;
    const double q = (std::fabs(side.sq) + side.sq_error) * per_entry;
    const double change =
        (side.sq_error + (2.0 * std::fabs(side.sum) + side.sum_error) * side.sum_error * per_entry) * per_entry;
    return {value, change + 2.0 * kRoundings * (q + s * s)};
}

// A bound on the sum of the absolute targets of the cell's entries: the lane,
// widened by its own rounding.
double abs_sum_bound(const BinCell& cell) { return cell.abs_sum * (1.0 + 2.0 * rounding(cell.count)); }

}  // namespace

CellError filled_cell_error(const BinCell& cell) {
    const double g = rounding(cell.count);
    return {g * abs_sum_bound(cell), g * cell.sq * (1.0 + 2.0 * g)};
}

void subtract_cells(const BinCell* parent, const CellError* parent_error, const BinCell* sibling, std::size_t cells,
                    BinCell* out, CellError* out_error) {
    for (std::size_t b = 0; b < cells; ++b) {
        const CellError p = parent_error ? parent_error[b] : filled_cell_error(parent[b]);
        const CellError s = filled_cell_error(sibling[b]);
        BinCell& c = out[b];
        c.sum = parent[b].sum - sibling[b].sum;
        c.sq = parent[b].sq - sibling[b].sq;
        c.count = parent[b].count - sibling[b].count;
        c.abs_sum = abs_sum_bound(parent[b]);
        out_error[b] = {p.sum + s.sum + 2.0 * kUnit * std::fabs(c.sum), p.sq + s.sq + 2.0 * kUnit * std::fabs(c.sq)};
    }
}

GainRange bound_histogram_gains(const BinCell* cells, const CellError* errors, std::uint64_t max_bins,
                                const RegressionTotals& totals, const PresentTotals& present,
                                std::uint64_t min_samples_leaf) {
    GainRange out;
    const std::size_t bins = static_cast<std::size_t>(max_bins);
    const double n = totals.n;
    const double tc = n - cells[bins].count;
    if (tc < 2.0) return out;
    const double missing = n - tc;
    const double parent = TargetMoments(totals).parent();
    const double per_entry = 1.0 / n;
    const double missing_sum = totals.sum - present.sum, missing_sq = totals.sq - present.sq;

    double lc = 0.0, rc = tc;
    double ls = 0.0, lq = 0.0, rs = present.sum, rq = present.sq;
    // The moved cells' errors against their filled values, and their magnitudes.
    double cell_sum_error = 0.0, cell_sq_error = 0.0, moved_sum = 0.0, moved_sq = 0.0;
    double moves = 0.0;
    auto take = [&](std::size_t b, bool nan_go_left, const Side& left, const Side& right) {
        const auto [vl, el] = variance_within(left);
        const auto [vr, er] = variance_within(right);
        const double gain = parent - (left.count * vl + right.count * vr) * per_entry;
        const double weighted = left.count * (std::fabs(vl) + el) + right.count * (std::fabs(vr) + er);
        double error = (left.count * el + right.count * er + 2.0 * kRoundings * weighted) * per_entry +
                       2.0 * kRoundings * std::fabs(parent);
        error = 2.0 * error + 1e-300;
        if (!std::isfinite(gain) || !std::isfinite(error)) {
            out.upper = out.rival_upper = kInfinity;
            return;
        }
        const double lower = gain - error, upper = gain + error;
        out.upper = std::max(out.upper, upper);
        if (lower > out.lead_lower) {
            out.rival_upper = std::max(out.rival_upper, out.lead_upper);
            out.lead_lower = lower;
            out.lead_upper = upper;
            out.lead_bin = b;
            out.lead_nan_go_left = nan_go_left;
        } else {
            out.rival_upper = std::max(out.rival_upper, upper);
        }
    };
    for (std::size_t b = 0; b < bins; ++b) {
        const BinCell& cell = cells[b];
        if (cell.count == 0.0) continue;
        if (b + 1 == bins) break;
        const CellError& e = errors[b];
        const double g = rounding(cell.count);
        cell_sum_error += e.sum + g * abs_sum_bound(cell);
        cell_sq_error += e.sq + g * (std::fabs(cell.sq) + e.sq);
        moved_sum += std::fabs(cell.sum);
        moved_sq += std::fabs(cell.sq);
        moves += 1.0;
        ls += cell.sum;
        lq += cell.sq;
        rs -= cell.sum;
        rq -= cell.sq;
        lc += cell.count;
        rc -= cell.count;
        // The running sums of both sweeps each round once per move (and once
        // more where the missing entries join a side).
        const double g_run = rounding(moves + 2.0);
        const double sum_error =
            cell_sum_error +
            g_run * (2.0 * (std::fabs(present.sum) + std::fabs(missing_sum) + moved_sum) + cell_sum_error);
        const double sq_error =
            cell_sq_error + g_run * (2.0 * (std::fabs(present.sq) + std::fabs(missing_sq) + moved_sq) + cell_sq_error);
        const Side left{lc, ls, lq, sum_error, sq_error}, right{rc, rs, rq, sum_error, sq_error};
        if (missing > 0.0) {
            const double ml = lc + missing, mr = rc + missing;
            if (admissible(ml, min_samples_leaf) && admissible(rc, min_samples_leaf))
                take(b, true, {ml, ls + missing_sum, lq + missing_sq, sum_error, sq_error}, right);
            if (admissible(lc, min_samples_leaf) && admissible(mr, min_samples_leaf))
                take(b, false, left, {mr, rs + missing_sum, rq + missing_sq, sum_error, sq_error});
        } else if (admissible(lc, min_samples_leaf) && admissible(rc, min_samples_leaf)) {
            take(b, true, left, right);
        }
    }
    return out;
}

}  // namespace velmoran::tree_split
