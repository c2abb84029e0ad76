// CART split search: Gini gain for the classifier, variance gain for the
// regressor; numeric columns sweep their sorted values with the missing rows
// placed on either side, categorical columns sweep their categories ordered by
// key. Candidates are compared with a strict `>`, so ties keep the earlier one
// and a NaN gain never wins.
#include "core/tree/split.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/base/parallel.hpp"

namespace velmoran::tree_split {
namespace {

bool admissible(double count, std::uint64_t min_samples_leaf) {
    const std::uint64_t whole = count > 0.0 ? static_cast<std::uint64_t>(count) : 0;
    return whole >= min_samples_leaf;
}

// Gini impurity of a side of m entries whose class k counts count(k).
template <class Count>
double gini_of(std::size_t C, double m, Count count) {
    if (m == 0.0) return 0.0;
    double s = 0.0;
    for (std::size_t k = 0; k < C; ++k) {
        const double p = count(k) / m;
        s += p * p;
    }
    return 1.0 - s;
}

double gini(const double* counts, std::size_t C, double m) {
    return gini_of(C, m, [&](std::size_t k) { return counts[k]; });
}

// Gini of a side whose counts are a[k] + b[k].
double gini_plus(const double* a, const double* b, std::size_t C, double m) {
    return gini_of(C, m, [&](std::size_t k) { return a[k] + b[k]; });
}

// Gini of a side whose counts are a[k] - b[k].
double gini_minus(const double* a, const double* b, std::size_t C, double m) {
    return gini_of(C, m, [&](std::size_t k) { return a[k] - b[k]; });
}

double variance(double m, double s, double q) {
    if (m == 0.0) return 0.0;
    return q / m - (s / m) * (s / m);
}

double gain_of(double parent, double n, double m_left, double impurity_left, double m_right, double impurity_right) {
    return parent - (m_left * impurity_left + m_right * impurity_right) / n;
}

void offer_numeric(Split& best, double gain, std::size_t feature, double threshold, bool nan_go_left) {
    if (!(gain > best.gain)) return;
    best.found = true;
    best.gain = gain;
    best.feature = feature;
    best.threshold = threshold;
    best.categorical = false;
    best.nan_go_left = nan_go_left;
    best.left_categories.clear();
}

// The non-missing prefix of a column's segment: missing entries sit at its end.
std::size_t present_count(const double* xs, std::size_t len) {
    std::size_t m = len;
    while (m > 0 && std::isnan(xs[m - 1])) --m;
    return m;
}

// NaN keys (from NaN or infinite targets) sort last; such a node never splits.
bool key_less(const Scratch::SweepEntry& a, const Scratch::SweepEntry& b) {
    return a.key < b.key || (std::isnan(b.key) && !std::isnan(a.key));
}

void sort_sweep(Scratch& scratch) { std::stable_sort(scratch.sweep.begin(), scratch.sweep.end(), key_less); }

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
        best.left_categories.push_back(layout.category_values[feature][scratch.sweep[k].code]);
}

// ---- classifier ----------------------------------------------------------------

void numeric_classification(const Layout& layout, const std::uint32_t* label, std::size_t C, std::size_t f,
                            std::size_t begin, std::size_t len, double n, double parent, std::uint64_t msl,
                            Scratch& s, Split& best) {
    const Pos* sp = layout.sorted.data() + f * layout.n + begin;
    const double* sx = layout.sorted_x.data() + f * layout.n + begin;
    const std::size_t m = present_count(sx, len);
    if (m <= 1) return;
    const double n_miss = static_cast<double>(len - m);

    double* left = s.left.data();
    double* right = s.right.data();
    double* miss = s.missing.data();
    std::fill_n(left, C, 0.0);
    std::fill_n(right, C, 0.0);
    std::fill_n(miss, C, 0.0);
    for (std::size_t k = m; k < len; ++k) miss[label[sp[k]]] += 1.0;
    for (std::size_t k = 0; k < m; ++k) right[label[sp[k]]] += 1.0;

    double lc = 0.0, rc = static_cast<double>(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const std::uint32_t c = label[sp[i]];
        left[c] += 1.0;
        right[c] -= 1.0;
        lc += 1.0;
        rc -= 1.0;
        const double a = sx[i], b = sx[i + 1];
        if (std::fabs(a - b) < 1e-12) continue;
        const double threshold = (a + b) * 0.5;
        // Missing rows left first; without missing rows the second placement
        // scores exactly the same and could never win.
        const double ml = lc + n_miss;
        if (admissible(ml, msl) && admissible(rc, msl))
            offer_numeric(best, gain_of(parent, n, ml, gini_plus(left, miss, C, ml), rc, gini(right, C, rc)), f,
                          threshold, true);
        if (n_miss > 0.0) {
            const double mr = rc + n_miss;
            if (admissible(lc, msl) && admissible(mr, msl))
                offer_numeric(best, gain_of(parent, n, lc, gini(left, C, lc), mr, gini_plus(right, miss, C, mr)), f,
                              threshold, false);
        }
    }
}

void categorical_classification(const Layout& layout, const std::uint32_t* label, std::size_t C, std::size_t f,
                                std::span<const Pos> list, const ClassTotals& totals, double parent,
                                std::uint64_t msl, Scratch& s, Split& best) {
    const std::uint32_t* codes = layout.codes.data() + f * layout.n;
    double* count = s.category_count.data();
    double* classes = s.category_classes.data();
    s.touched.clear();
    for (Pos p : list) {
        const std::uint32_t code = codes[p];
        if (count[code] == 0.0) s.touched.push_back(code);
        count[code] += 1.0;
        classes[std::size_t(code) * C + label[p]] += 1.0;
    }
    if (s.touched.size() >= 2) {
        std::size_t majority = 0;
        for (std::size_t k = 1; k < C; ++k)
            if (totals.counts[k] > totals.counts[majority]) majority = k;
        s.sweep.clear();
        for (std::uint32_t code : s.touched)
            s.sweep.push_back({classes[std::size_t(code) * C + majority] / count[code], code});
        sort_sweep(s);

        double* left = s.left.data();
        std::fill_n(left, C, 0.0);
        double lc = 0.0;
        for (std::size_t k = 0; k + 1 < s.sweep.size(); ++k) {
            const std::uint32_t code = s.sweep[k].code;
            lc += count[code];
            const double* cc = classes + std::size_t(code) * C;
            for (std::size_t c = 0; c < C; ++c) left[c] += cc[c];
            const double rc = totals.n - lc;
            if (!admissible(lc, msl) || !admissible(rc, msl)) continue;
            const double gain =
                gain_of(parent, totals.n, lc, gini(left, C, lc), rc, gini_minus(totals.counts.data(), left, C, rc));
            if (gain > best.gain) take_categories(best, layout, f, s, k + 1, gain);
        }
    }
    for (std::uint32_t code : s.touched) {
        count[code] = 0.0;
        std::fill_n(classes + std::size_t(code) * C, C, 0.0);
    }
}

// ---- regressor -----------------------------------------------------------------

void numeric_regression(const Layout& layout, const double* y, std::size_t f, std::size_t begin, std::size_t len,
                        double n, double parent, std::uint64_t msl, Split& best) {
    const Pos* sp = layout.sorted.data() + f * layout.n + begin;
    const double* sx = layout.sorted_x.data() + f * layout.n + begin;
    const std::size_t m = present_count(sx, len);
    if (m <= 1) return;
    const double n_miss = static_cast<double>(len - m);

    double ms = 0.0, mq = 0.0;  // missing rows, in list order
    for (std::size_t k = m; k < len; ++k) {
        const double v = y[sp[k]];
        ms += v;
        mq += v * v;
    }
    double rs = 0.0, rq = 0.0;  // all sorted rows, in sorted order
    for (std::size_t k = 0; k < m; ++k) {
        const double v = y[sp[k]];
        rs += v;
        rq += v * v;
    }
    double lc = 0.0, ls = 0.0, lq = 0.0, rc = static_cast<double>(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double v = y[sp[i]];
        const double v2 = v * v;
        ls += v;
        lq += v2;
        rs -= v;
        rq -= v2;
        lc += 1.0;
        rc -= 1.0;
        const double a = sx[i], b = sx[i + 1];
        if (std::fabs(a - b) < 1e-12) continue;
        const double threshold = (a + b) * 0.5;
        const double ml = lc + n_miss;
        if (admissible(ml, msl) && admissible(rc, msl))
            offer_numeric(best, gain_of(parent, n, ml, variance(ml, ls + ms, lq + mq), rc, variance(rc, rs, rq)), f,
                          threshold, true);
        if (n_miss > 0.0) {
            const double mr = rc + n_miss;
            if (admissible(lc, msl) && admissible(mr, msl))
                offer_numeric(best, gain_of(parent, n, lc, variance(lc, ls, lq), mr, variance(mr, rs + ms, rq + mq)),
                              f, threshold, false);
        }
    }
}

void categorical_regression(const Layout& layout, const double* y, std::size_t f, std::span<const Pos> list,
                            const RegressionTotals& totals, double parent, std::uint64_t msl, Scratch& s,
                            Split& best) {
    const std::uint32_t* codes = layout.codes.data() + f * layout.n;
    double* count = s.category_count.data();
    double* sum = s.category_sum.data();
    double* sq = s.category_sq.data();
    s.touched.clear();
    for (Pos p : list) {
        const std::uint32_t code = codes[p];
        if (count[code] == 0.0) s.touched.push_back(code);
        const double v = y[p];
        count[code] += 1.0;
        sum[code] += v;
        sq[code] += v * v;
    }
    if (s.touched.size() >= 2) {
        s.sweep.clear();
        for (std::uint32_t code : s.touched) s.sweep.push_back({sum[code] / count[code], code});
        sort_sweep(s);
        double lc = 0.0, ls = 0.0, lq = 0.0;
        for (std::size_t k = 0; k + 1 < s.sweep.size(); ++k) {
            const std::uint32_t code = s.sweep[k].code;
            lc += count[code];
            ls += sum[code];
            lq += sq[code];
            const double rc = totals.n - lc;
            if (!admissible(lc, msl) || !admissible(rc, msl)) continue;
            const double gain = gain_of(parent, totals.n, lc, variance(lc, ls, lq), rc,
                                        variance(rc, totals.sum - ls, totals.sq - lq));
            if (gain > best.gain) take_categories(best, layout, f, s, k + 1, gain);
        }
    }
    for (std::uint32_t code : s.touched) count[code] = sum[code] = sq[code] = 0.0;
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
    const double parent = gini(totals.counts.data(), n_classes, totals.n);
    for (std::size_t f : features) {
        if (layout.categorical[f])
            categorical_classification(layout, label, n_classes, f, list, totals, parent, limits.min_samples_leaf,
                                       scratch, best);
        else
            numeric_classification(layout, label, n_classes, f, begin, list.size(), totals.n, parent,
                                   limits.min_samples_leaf, scratch, best);
    }
}

void search_regression(const Layout& layout, const double* y, std::span<const Pos> list, std::size_t begin,
                       const RegressionTotals& totals, std::span<const std::size_t> features, SearchLimits limits,
                       Scratch& scratch, Split& best) {
    const double parent = totals.sq / totals.n - (totals.sum / totals.n) * (totals.sum / totals.n);
    for (std::size_t f : features) {
        if (layout.categorical[f])
            categorical_regression(layout, y, f, list, totals, parent, limits.min_samples_leaf, scratch, best);
        else
            numeric_regression(layout, y, f, begin, list.size(), totals.n, parent, limits.min_samples_leaf, best);
    }
}

namespace {

// The sum and sum of squares of a node's targets, added in list order from 0.0:
// a column's totals whenever none of its entries is missing.
struct PresentTotals {
    double sum = 0.0;
    double sq = 0.0;
};

// The best split of one column over its histogram block (count, sum, squares).
void best_in_column(const Layout& layout, std::size_t begin, std::size_t count, const RegressionTotals& totals,
                    const PresentTotals& present, double parent, std::size_t f, std::uint64_t msl, double* block,
                    Split& best) {
    const std::size_t bins = static_cast<std::size_t>(layout.max_bins);
    const std::uint32_t* codes = layout.node_codes.data() + f * layout.n + begin;
    const double* y = layout.node_y.data() + begin;
    double* hc = block;
    double* hs = block + bins;
    double* hq = block + 2 * bins;
    std::fill_n(block, 3 * bins, 0.0);
    // Each cell and the column totals add their rows in list order.
    std::size_t missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t b = codes[i];
        if (b == kMissingBin) {
            ++missing;
            continue;
        }
        const double v = y[i];
        hc[b] += 1.0;
        hs[b] += v;
        hq[b] += v * v;
    }
    const double tc = static_cast<double>(count - missing);
    if (tc < 2.0) return;
    double ts = present.sum, tq = present.sq;
    if (missing > 0) {
        ts = 0.0;
        tq = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            if (codes[i] == kMissingBin) continue;
            ts += y[i];
            tq += y[i] * y[i];
        }
    }
    const double mc = totals.n - tc, ms = totals.sum - ts, mq = totals.sq - tq;
    double lc = 0.0, ls = 0.0, lq = 0.0, rc = tc, rs = ts, rq = tq;
    for (std::size_t b = 0; b + 1 < bins; ++b) {
        if (hc[b] == 0.0) continue;
        lc += hc[b];
        ls += hs[b];
        lq += hq[b];
        rc -= hc[b];
        rs -= hs[b];
        rq -= hq[b];
        const double threshold = static_cast<double>(b) + 0.5;
        const double ml = mc + lc;
        if (admissible(rc, msl) && admissible(ml, msl))
            offer_numeric(best, gain_of(parent, totals.n, ml, variance(ml, ls + ms, lq + mq), rc, variance(rc, rs, rq)),
                          f, threshold, true);
        if (mc > 0.0) {
            const double mr = mc + rc;
            if (admissible(lc, msl) && admissible(mr, msl))
                offer_numeric(best, gain_of(parent, totals.n, lc, variance(lc, ls, lq), mr, variance(mr, rs + ms, rq + mq)),
                              f, threshold, false);
        }
    }
}

// Below this many histogram additions a node searches on the calling thread.
constexpr std::size_t kParallelBinnedWork = 1 << 16;

}  // namespace

void search_binned(const Layout& layout, std::size_t begin, std::size_t count, const RegressionTotals& totals,
                   std::span<const std::size_t> features, SearchLimits limits, Scratch& s, Split& best) {
    const double parent = totals.sq / totals.n - (totals.sum / totals.n) * (totals.sum / totals.n);
    const std::size_t block = 3 * static_cast<std::size_t>(layout.max_bins);
    PresentTotals present;
    for (const double* y = layout.node_y.data() + begin; y != layout.node_y.data() + begin + count; ++y) {
        present.sum += *y;
        present.sq += *y * *y;
    }
    auto column = [&](std::size_t k) {
        Split& local = s.column_best[k];
        local.found = false;
        local.gain = 0.0;
        best_in_column(layout, begin, count, totals, present, parent, features[k], limits.min_samples_leaf,
                       s.bin_stats.data() + k * block, local);
    };
    if (count * features.size() >= kParallelBinnedWork) parallel_for_each(0, features.size(), column);
    else
        for (std::size_t k = 0; k < features.size(); ++k) column(k);
    // Each column's first best, then the first column whose best beats the
    // others: the split a sweep over the columns in order would keep.
    for (std::size_t k = 0; k < features.size(); ++k) {
        const Split& local = s.column_best[k];
        if (local.found) offer_numeric(best, local.gain, local.feature, local.threshold, local.nan_go_left);
    }
}

}  // namespace velmoran::tree_split
