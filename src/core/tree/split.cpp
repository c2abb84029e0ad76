// CART split search: Gini gain for the classifier, variance gain for the
// regressor. One numeric sweep serves sorted values and binned histograms alike,
// placing the missing rows on either side; one categorical sweep orders the
// node's categories by key. Both are written over a statistics policy
// (split_stats.hpp). Candidates are compared with a strict `>`, so ties keep the
// earlier one and a NaN gain never wins.
#include "core/tree/split.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/tree/split_stats.hpp"

namespace velmoran::tree_split {
namespace {

// What every candidate of one column is scored against.
struct Scoring {
    std::size_t feature;
    double n;       // entries at the node
    double parent;  // the node's impurity
    std::uint64_t min_samples_leaf;
};

bool admissible(double count, std::uint64_t min_samples_leaf) {
    const std::uint64_t whole = count > 0.0 ? static_cast<std::uint64_t>(count) : 0;
    return whole >= min_samples_leaf;
}

double gain_of(const Scoring& at, double m_left, double impurity_left, double m_right, double impurity_right) {
    return at.parent - (m_left * impurity_left + m_right * impurity_right) / at.n;
}

// Takes a numeric candidate that beats the best; its threshold is left to the caller.
bool improve_numeric(Split& best, double gain, std::size_t feature, bool nan_go_left) {
    if (!(gain > best.gain)) return false;
    best.found = true;
    best.gain = gain;
    best.feature = feature;
    best.categorical = false;
    best.nan_go_left = nan_go_left;
    best.left_categories.clear();
    return true;
}

// ---- the numeric sweep ------------------------------------------------------------

// Steps through a column from its smallest values up: each step carries its
// entries from the right side to the left, and a split may follow some steps.
// With missing entries, each split is scored with them on the left, then on the
// right; without, the one placement (reported as missing-left) is all there is.
template <bool kMissing, class Stats, class Steps>
void sweep_sides(Stats& stats, const Steps& steps, double present, double missing, const Scoring& at,
                 Split& best) {
    const std::uint64_t msl = at.min_samples_leaf;
    double lc = 0.0, rc = present;
    // The step of the column's last winning candidate: its threshold is the only one needed.
    std::size_t won = SIZE_MAX;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (!steps.occupied(i)) continue;
        const double moved = steps.weight(i);
        stats.move_left(steps.item(i));
        lc += moved;
        rc -= moved;
        if (!steps.splits_after(i)) continue;
        if constexpr (kMissing) {
            const double ml = lc + missing;
            if (admissible(ml, msl) && admissible(rc, msl) &&
                improve_numeric(best, gain_of(at, ml, stats.left_with_missing(ml), rc, stats.right(rc)), at.feature,
                                true))
                won = i;
            const double mr = rc + missing;
            if (admissible(lc, msl) && admissible(mr, msl) &&
                improve_numeric(best, gain_of(at, lc, stats.left(lc), mr, stats.right_with_missing(mr)), at.feature,
                                false))
                won = i;
        } else {
            if (admissible(lc, msl) && admissible(rc, msl) &&
                improve_numeric(best, gain_of(at, lc, stats.left(lc), rc, stats.right(rc)), at.feature, true))
                won = i;
        }
    }
    if (won != SIZE_MAX) best.threshold = steps.threshold(won);
}

// `present` entries take part in the steps; `missing` more wait on the side.
template <class Stats, class Steps>
void sweep_numeric(Stats& stats, const Steps& steps, double present, double missing, const Scoring& at,
                   Split& best) {
    if (missing > 0.0) sweep_sides<true>(stats, steps, present, missing, at, best);
    else sweep_sides<false>(stats, steps, present, missing, at, best);
}

// An exact column's non-missing entries in sorted order: one step per entry, a
// split between two values more than 1e-12 apart, at their midpoint. Values are
// read from X only where the marks of the rows leave a step undecided.
template <class Stats>
struct SortedSteps {
    const std::uint32_t* rows;  // marked
    MatrixView<double> X;
    std::size_t feature;
    std::size_t present;
    const typename Stats::Target* target;  // per row

    double value(std::size_t i) const { return X(rows[i] & kRowMask, feature); }
    std::size_t size() const { return present; }
    bool occupied(std::size_t) const { return true; }
    double weight(std::size_t) const { return 1.0; }
    typename Stats::Item item(std::size_t i) const { return Stats::item(target[rows[i] & kRowMask]); }
    bool splits_after(std::size_t i) const {
        if ((rows[i] & kSplitsAfter) && rows[i] != rows[i + 1]) return true;
        return !(std::fabs(value(i) - value(i + 1)) < 1e-12);
    }
    double threshold(std::size_t i) const { return (value(i) + value(i + 1)) * 0.5; }
};

// A binned column's histogram: one step per non-empty bin b, a split after it at b + 0.5.
struct BinSteps {
    const BinCell* cells;
    std::size_t bins;

    std::size_t size() const { return bins; }
    bool occupied(std::size_t b) const { return cells[b].count != 0.0; }
    double weight(std::size_t b) const { return cells[b].count; }
    Moments item(std::size_t b) const { return {cells[b].sum, cells[b].sq}; }
    bool splits_after(std::size_t) const { return true; }
    double threshold(std::size_t b) const { return static_cast<double>(b) + 0.5; }
};

// The non-missing prefix of a column's segment: missing entries sit at its end.
std::size_t present_count(const std::uint32_t* rows, MatrixView<double> X, std::size_t feature, std::size_t len) {
    std::size_t m = len;
    while (m > 0 && std::isnan(X(rows[m - 1] & kRowMask, feature))) --m;
    return m;
}

// The sorted segment of one numeric column at the node; the missing entries'
// statistics add up in list order, the others' in sorted order.
template <class Stats>
void numeric_column(const Layout& layout, const typename Stats::Target* target, Stats& stats, std::size_t begin,
                    std::size_t len, const Scoring& at, Split& best) {
    const std::uint32_t* rows = layout.exact.sorted.data() + at.feature * layout.n + begin;
    const MatrixView<double> X = layout.exact.X;
    const std::size_t m = present_count(rows, X, at.feature, len);
    if (m <= 1) return;
    stats.clear_sides();
    for (std::size_t k = m; k < len; ++k) stats.add_missing(Stats::item(target[rows[k] & kRowMask]));
    for (std::size_t k = 0; k < m; ++k) stats.add_right(Stats::item(target[rows[k] & kRowMask]));
    sweep_numeric(stats, SortedSteps<Stats>{rows, X, at.feature, m, target}, static_cast<double>(m),
                  static_cast<double>(len - m), at, best);
}

// ---- the categorical sweep ------------------------------------------------------

// NaN keys (from NaN or infinite targets) sort last; such a node never splits.
bool key_less(const Scratch::SweepEntry& a, const Scratch::SweepEntry& b) {
    return a.key < b.key || (std::isnan(b.key) && !std::isnan(a.key));
}

void take_categories(Split& best, const Layout& layout, std::size_t feature, const Scratch& scratch,
                     std::size_t count, double gain) {
    best.found = true;
    best.gain = gain;
    best.feature = feature;
    best.threshold = 0.0;
    best.categorical = true;
    best.nan_go_left = false;
    best.left_categories.clear();
    for (std::size_t k = 0; k < count; ++k)
        best.left_categories.push_back(layout.exact.category_values[feature][scratch.sweep[k].code]);
}

// The node's categories of one column in order of key (ties in first-seen
// order); each prefix of that order is a candidate left side.
template <class Stats>
void categorical_column(const Layout& layout, const typename Stats::Target* target, Stats& stats,
                        std::span<const Pos> list, const Scoring& at, Scratch& s, Split& best) {
    const std::uint32_t* codes = layout.exact.category_codes.data() + at.feature * layout.n;
    double* count = s.category_count.data();
    s.touched.clear();
    for (Pos p : list) {
        const std::uint32_t code = codes[p];
        if (count[code] == 0.0) s.touched.push_back(code);
        count[code] += 1.0;
        stats.add_to_category(code, Stats::item(target[layout.rows[p]]));
    }
    if (s.touched.size() >= 2) {
        s.sweep.clear();
        for (std::uint32_t code : s.touched) s.sweep.push_back({stats.category_key(code, count[code]), code});
        std::stable_sort(s.sweep.begin(), s.sweep.end(), key_less);
        stats.clear_left();
        double lc = 0.0;
        for (std::size_t k = 0; k + 1 < s.sweep.size(); ++k) {
            const std::uint32_t code = s.sweep[k].code;
            lc += count[code];
            stats.add_category_left(code);
            const double rc = at.n - lc;
            if (!admissible(lc, at.min_samples_leaf) || !admissible(rc, at.min_samples_leaf)) continue;
            const double gain = gain_of(at, lc, stats.left(lc), rc, stats.rest(rc));
            if (gain > best.gain) take_categories(best, layout, at.feature, s, k + 1, gain);
        }
    }
    for (std::uint32_t code : s.touched) {
        count[code] = 0.0;
        stats.clear_category(code);
    }
}

// ---- exact mode -----------------------------------------------------------------

template <class Stats>
void search_exact(const Layout& layout, const typename Stats::Target* target, Stats& stats, double n,
                  std::span<const Pos> list, std::size_t begin, std::span<const std::size_t> features,
                  SearchLimits limits, Scratch& scratch, Split& best) {
    Scoring at{0, n, stats.parent(), limits.min_samples_leaf};
    for (std::size_t f : features) {
        at.feature = f;
        if (layout.exact.categorical[f]) categorical_column(layout, target, stats, list, at, scratch, best);
        else numeric_column(layout, target, stats, begin, list.size(), at, best);
    }
}

}  // namespace

void choose_features(std::size_t F, std::optional<std::uint64_t> max_features, SeededRng& rng,
                     std::vector<std::size_t>& out) {
    out.resize(F);
    std::iota(out.begin(), out.end(), std::size_t{0});
    if (max_features && *max_features < F) {
        rng.shuffle(std::span<std::size_t>(out));
        out.resize(static_cast<std::size_t>(*max_features));
    }
}

void search_classification(const Layout& layout, const std::uint32_t* label, std::size_t n_classes,
                           std::span<const Pos> list, std::size_t begin, const ClassTotals& totals,
                           std::span<const std::size_t> features, SearchLimits limits, Scratch& scratch,
                           Split& best) {
    ClassCounts stats(n_classes, totals, scratch);
    search_exact(layout, label, stats, totals.n, list, begin, features, limits, scratch, best);
}

void search_regression(const Layout& layout, const double* y, std::span<const Pos> list, std::size_t begin,
                       const RegressionTotals& totals, std::span<const std::size_t> features, SearchLimits limits,
                       Scratch& scratch, Split& best) {
    TargetMoments stats(totals, &scratch);
    search_exact(layout, y, stats, totals.n, list, begin, features, limits, scratch, best);
}

// ---- binned mode ------------------------------------------------------------------

void search_histogram(const BinCell* cells, std::uint64_t max_bins, std::size_t feature,
                      const RegressionTotals& totals, const PresentTotals& present, SearchLimits limits, Split& best) {
    const std::size_t bins = static_cast<std::size_t>(max_bins);
    const double tc = totals.n - cells[bins].count;
    if (tc < 2.0) return;
    TargetMoments stats(totals);
    const Scoring at{feature, totals.n, stats.parent(), limits.min_samples_leaf};
    stats.start({present.sum, present.sq}, {totals.sum - present.sum, totals.sq - present.sq});
    sweep_numeric(stats, BinSteps{cells, bins}, tc, totals.n - tc, at, best);
}

}  // namespace velmoran::tree_split
