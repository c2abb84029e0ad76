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

#include "core/tree/split_point.hpp"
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
void sweep_sides(Stats& stats, const Steps& steps, double present, double missing, const Scoring& at, Split& best) {
    const std::uint64_t msl = at.min_samples_leaf;
    double lc = 0.0, rc = present;
    // The column's last winning candidate: its threshold is the only one needed.
    std::size_t won = SIZE_MAX;
    auto score = [&](std::size_t i) {
        bool won_here = false;
        if constexpr (kMissing) {
            const double ml = lc + missing;
            if (admissible(ml, msl) && admissible(rc, msl) &&
                improve_numeric(best, gain_of(at, ml, stats.left_with_missing(ml), rc, stats.right(rc)), at.feature,
                                true))
                won_here = true;
            const double mr = rc + missing;
            if (admissible(lc, msl) && admissible(mr, msl) &&
                improve_numeric(best, gain_of(at, lc, stats.left(lc), mr, stats.right_with_missing(mr)), at.feature,
                                false))
                won_here = true;
        } else {
            if (admissible(lc, msl) && admissible(rc, msl) &&
                improve_numeric(best, gain_of(at, lc, stats.left(lc), rc, stats.right(rc)), at.feature, true))
                won_here = true;
        }
        if (won_here) won = i;
    };
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (!steps.occupied(i)) continue;
        // Whole counts: one addition of moved * moves is `moves` additions of moved.
        const double moved = steps.weight(i) * steps.moves(i);
        stats.move_left(steps.item(i), steps.moves(i));
        lc += moved;
        rc -= moved;
        if (steps.splits_after(i)) score(i);
    }
    if (won != SIZE_MAX) best.threshold = steps.threshold(won);
}

// `present` entries take part in the steps; `missing` more wait on the side.
template <class Stats, class Steps>
void sweep_numeric(Stats& stats, const Steps& steps, double present, double missing, const Scoring& at, Split& best) {
    if (missing > 0.0) sweep_sides<true>(stats, steps, present, missing, at, best);
    else sweep_sides<false>(stats, steps, present, missing, at, best);
}

// How many entries list the row of a sorted entry: the count above the row, or
// the table by row when counts do not fit there.
struct Listings {
    const std::uint32_t* repeats;  // per row, or null
    std::uint32_t row_mask;
    unsigned count_shift;

    explicit Listings(const ExactColumns& E)
        : repeats(E.repeats.empty() ? nullptr : E.repeats.data()), row_mask(E.row_mask), count_shift(E.count_shift) {}
    std::uint32_t row(std::uint32_t entry) const { return entry & row_mask; }
    std::uint32_t operator()(std::uint32_t entry) const {
        return repeats ? repeats[entry & row_mask] : ((entry & kRowMask) >> count_shift) + 1;
    }
};

// An exact column's non-missing rows in sorted order: one step per row, one
// entry per listing of it, a split between two values that inseparable() lets
// apart (split_point.hpp). Values are read from X only where the marks of the
// rows leave a step undecided.
template <class Stats>
struct SortedSteps {
    const std::uint32_t* rows;  // sorted entries
    Listings listings;
    MatrixView<double> X;
    std::size_t feature;
    std::size_t present;
    const typename Stats::Target* target;  // per row

    double value(std::size_t i) const { return X(listings.row(rows[i]), feature); }
    std::size_t size() const { return present; }
    bool occupied(std::size_t) const { return true; }
    std::uint32_t moves(std::size_t i) const { return listings(rows[i]); }
    double weight(std::size_t) const { return 1.0; }
    typename Stats::Item item(std::size_t i) const { return Stats::item(target[listings.row(rows[i])]); }
    bool splits_after(std::size_t i) const {
        if (rows[i] & kSplitsAfter) return true;
        return !inseparable(value(i), value(i + 1));
    }
    double threshold(std::size_t i) const { return split_point(value(i), value(i + 1)); }
};

// A binned column's histogram: one step per non-empty bin b, a split after it at b + 0.5.
struct BinSteps {
    const BinCell* cells;
    std::size_t bins;

    std::size_t size() const { return bins; }
    bool occupied(std::size_t b) const { return cells[b].count != 0.0; }
    std::uint32_t moves(std::size_t) const { return 1; }
    double weight(std::size_t b) const { return cells[b].count; }
    Moments item(std::size_t b) const { return {cells[b].sum, cells[b].sq}; }
    bool splits_after(std::size_t) const { return true; }
    double threshold(std::size_t b) const { return static_cast<double>(b) + 0.5; }
};

// The non-missing prefix of a column's segment: missing rows sit at its end.
std::size_t present_count(const std::uint32_t* rows, Listings listings, MatrixView<double> X, std::size_t feature,
                          std::size_t len) {
    std::size_t m = len;
    while (m > 0 && std::isnan(X(listings.row(rows[m - 1]), feature))) --m;
    return m;
}

// The missing entries' statistics, added in list order; returns how many there
// are. Their rows in segment order are in list order when none is listed twice,
// and whole counts come out the same in any order.
template <class Stats>
std::size_t add_missing(const ExactColumns& E, Listings listings, const typename Stats::Target* target, Stats& stats,
                        std::span<const std::uint32_t> list, const std::uint32_t* rows, std::size_t count,
                        std::size_t feature) {
    std::size_t entries = 0;
    for (std::size_t k = 0; k < count; ++k) entries += listings(rows[k]);
    if (Stats::kAnyOrder || entries == count) {
        for (std::size_t k = 0; k < count; ++k) {
            const auto item = Stats::item(target[listings.row(rows[k])]);
            for (std::uint32_t t = listings(rows[k]); t > 0; --t) stats.add_missing(item);
        }
        return entries;
    }
    for (std::uint32_t row : list)
        if (std::isnan(E.X(row, feature))) stats.add_missing(Stats::item(target[row]));
    return entries;
}

// The sorted segment of one numeric column at the node; the missing entries'
// statistics add up in list order, the others' in sorted order. Returns whether
// the column varies at the node: whether a split could part its present values.
template <class Stats>
bool numeric_column(const Layout& layout, const typename Stats::Target* target, Stats& stats,
                    std::span<const std::uint32_t> list, Segment segment, const Scoring& at, Split& best) {
    const ExactColumns& E = layout.exact;
    if (E.constant[at.feature]) return false;
    const Listings listings(E);
    const std::uint32_t* rows = !E.sorts_at_nodes ? E.sorted.data() + at.feature * layout.d + segment.begin
                                                  : E.node_sorted.data() + E.slot[at.feature] * segment.len;
    const std::size_t m = present_count(rows, listings, E.X, at.feature, segment.len);
    if (m == 0 || inseparable(E.X(listings.row(rows[0]), at.feature), E.X(listings.row(rows[m - 1]), at.feature)))
        return false;
    stats.clear_sides();
    const std::size_t missing = add_missing(E, listings, target, stats, list, rows + m, segment.len - m, at.feature);
    std::size_t present = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const auto item = Stats::item(target[listings.row(rows[k])]);
        const std::uint32_t times = listings(rows[k]);
        present += times;
        stats.add_right(item, times);
    }
    const SortedSteps<Stats> steps{rows, listings, E.X, at.feature, m, target};
    sweep_numeric(stats, steps, static_cast<double>(present), static_cast<double>(missing), at, best);
    return true;
}

// ---- the categorical sweep ------------------------------------------------------

// NaN keys (from NaN or infinite targets) sort last; such a node never splits.
bool key_less(const Scratch::SweepEntry& a, const Scratch::SweepEntry& b) {
    return a.key < b.key || (std::isnan(b.key) && !std::isnan(a.key));
}

void take_categories(Split& best, const Layout& layout, std::size_t feature, const Scratch& scratch, std::size_t count,
                     double gain) {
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
// order); each prefix of that order is a candidate left side. Returns whether
// the node holds two categories or more.
template <class Stats>
bool categorical_column(const Layout& layout, const typename Stats::Target* target, Stats& stats,
                        std::span<const std::uint32_t> list, const Scoring& at, Scratch& s, Split& best) {
    const std::uint32_t* codes = layout.exact.category_codes.data() + at.feature * layout.exact.X.rows;
    double* count = s.category_count.data();
    s.touched.clear();
    for (std::uint32_t row : list) {
        const std::uint32_t code = codes[row];
        if (count[code] == 0.0) s.touched.push_back(code);
        count[code] += 1.0;
        stats.add_to_category(code, Stats::item(target[row]));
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
    return s.touched.size() >= 2;
}

// ---- exact mode -----------------------------------------------------------------

template <class Stats>
std::size_t search_exact(const Layout& layout, const typename Stats::Target* target, Stats& stats, double n,
                         std::span<const std::uint32_t> list, Segment segment, std::span<const std::size_t> features,
                         SearchLimits limits, Scratch& scratch, Split& best) {
    Scoring at{0, n, stats.parent(), limits.min_samples_leaf};
    std::size_t varied = 0;
    for (std::size_t f : features) {
        at.feature = f;
        if (layout.exact.categorical[f]) varied += categorical_column(layout, target, stats, list, at, scratch, best);
        else varied += numeric_column(layout, target, stats, list, segment, at, best);
    }
    return varied;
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

void choose_features(std::size_t F, std::optional<std::uint64_t> max_features, SeededRng& rng,
                     std::vector<std::size_t>& out, std::vector<std::uint32_t>& scratch) {
    if (!max_features || *max_features >= F || F > UINT32_MAX) return choose_features(F, max_features, rng, out);
    // The shuffle's draws, as SeededRng::shuffle makes them for F places (each below 2^32).
    const std::size_t k = static_cast<std::size_t>(*max_features);
    scratch.resize(F + 1);
    std::iota(scratch.begin(), scratch.end(), std::uint32_t{0});
    rng.shuffle_front(scratch, k);
    out.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k));
}

std::span<const std::size_t> ColumnDraw::draw(std::size_t F, std::optional<std::uint64_t> max_features,
                                              SeededRng& rng) {
    F_ = F;
    shuffled_ = max_features && *max_features < F;
    if (shuffled_) before_ = rng;
    choose_features(F, max_features, rng, features_, positions_);
    handed_ = features_.size();
    replayed_ = false;
    return features_;
}

std::span<const std::size_t> ColumnDraw::more(std::size_t count) {
    if (!shuffled_ || handed_ >= F_) return {};
    if (!replayed_) {
        // The whole shuffle from the same draws: its first places are those handed out.
        SeededRng replay = *before_;
        features_.resize(F_);
        std::iota(features_.begin(), features_.end(), std::size_t{0});
        replay.shuffle(std::span<std::size_t>(features_));
        replayed_ = true;
    }
    const std::size_t take = std::min(count, F_ - handed_);
    handed_ += take;
    return std::span<const std::size_t>(features_).subspan(handed_ - take, take);
}

std::size_t search_classification(const Layout& layout, const std::uint32_t* label, std::size_t n_classes,
                                  std::span<const std::uint32_t> list, Segment segment, const ClassTotals& totals,
                                  std::span<const std::size_t> features, SearchLimits limits, Scratch& scratch,
                                  Split& best) {
    ClassCounts stats(n_classes, totals, scratch);
    return search_exact(layout, label, stats, totals.n, list, segment, features, limits, scratch, best);
}

std::size_t search_regression(const Layout& layout, const double* y, std::span<const std::uint32_t> list,
                              Segment segment, const RegressionTotals& totals, std::span<const std::size_t> features,
                              SearchLimits limits, Scratch& scratch, Split& best) {
    TargetMoments stats(totals, &scratch);
    return search_exact(layout, y, stats, totals.n, list, segment, features, limits, scratch, best);
}

// ---- binned mode ------------------------------------------------------------------

void search_histogram(const BinCell* cells, std::uint64_t max_bins, std::size_t feature, const RegressionTotals& totals,
                      const PresentTotals& present, SearchLimits limits, Split& best) {
    const std::size_t bins = static_cast<std::size_t>(max_bins);
    const double tc = totals.n - cells[bins].count;
    if (tc < 2.0) return;
    TargetMoments stats(totals);
    const Scoring at{feature, totals.n, stats.parent(), limits.min_samples_leaf};
    stats.start({present.sum, present.sq}, {totals.sum - present.sum, totals.sq - present.sq});
    sweep_numeric(stats, BinSteps{cells, bins}, tc, totals.n - tc, at, best);
}

}  // namespace velmoran::tree_split
