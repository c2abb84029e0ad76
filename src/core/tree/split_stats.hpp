// The statistics policies of the split sweeps: what the classifier and the
// regressor keep about the sides of a candidate split, and how they score a side.
//
// Numeric sweep: the sides left, right and missing. `clear_sides`, `add_right`
// and `add_missing` fill them before the sweep, `move_left` carries an item
// from the right side to the left (as many times as its entry is listed), and
// `left`, `right`, `left_with_missing` and `right_with_missing` give the
// impurity of a side of m entries.
// Categorical sweep: per-code statistics (`add_to_category`, `category_key`,
// `clear_category`); `clear_left` and `add_category_left` grow the left side
// code by code, and `rest` gives the impurity of the node's totals less it.
//
// An item is what one entry (or one histogram bin) contributes; `item` makes it
// from the entry's target. `kAnyOrder` tells whether the sides' sums depend on
// the order in which items are added.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/tree/split.hpp"
#include "core/tree/tree.hpp"

namespace velmoran::tree_split {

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

// Whether a side of `count` entries may be a leaf.
inline bool admissible(double count, std::uint64_t min_samples_leaf) {
    const std::uint64_t whole = count > 0.0 ? static_cast<std::uint64_t>(count) : 0;
    return whole >= min_samples_leaf;
}

inline double variance(double m, double s, double q) {
    if (m == 0.0) return 0.0;
    return q / m - (s / m) * (s / m);
}

// Per-class counts of each side; the Gini impurity.
class ClassCounts {
public:
    using Target = std::uint32_t;  // the class position of an entry
    using Item = std::uint32_t;
    static Item item(Target c) { return c; }
    // Whole counts: the sides come out the same whatever the order of the additions.
    static constexpr bool kAnyOrder = true;

    ClassCounts(std::size_t n_classes, const ClassTotals& totals, Scratch& s)
        : C_(n_classes),
          totals_(totals),
          majority_(leaf_class(totals.counts)),
          left_(s.left.data()),
          right_(s.right.data()),
          missing_(s.missing.data()),
          classes_(s.category_classes.data()) {}

    double parent() const { return gini(totals_.counts.data(), totals_.n); }

    void clear_sides() {
        std::fill_n(left_, C_, 0.0);
        std::fill_n(right_, C_, 0.0);
        std::fill_n(missing_, C_, 0.0);
    }
    // Whole counts: adding `times` at once is adding 1 that many times.
    void add_right(Item c, std::uint32_t times) { right_[c] += times; }
    void add_missing(Item c) { missing_[c] += 1.0; }
    void move_left(Item c, std::uint32_t times) {
        left_[c] += times;
        right_[c] -= times;
    }
    double left(double m) const { return gini(left_, m); }
    double right(double m) const { return gini(right_, m); }
    double left_with_missing(double m) const { return gini_plus(left_, m); }
    double right_with_missing(double m) const { return gini_plus(right_, m); }

    void add_to_category(std::uint32_t code, Item c) { classes_[code * C_ + c] += 1.0; }
    // The share of the node's (first) majority class among the category's entries.
    double category_key(std::uint32_t code, double count) const { return classes_[code * C_ + majority_] / count; }
    void clear_category(std::uint32_t code) { std::fill_n(classes_ + code * C_, C_, 0.0); }
    void clear_left() { std::fill_n(left_, C_, 0.0); }
    void add_category_left(std::uint32_t code) {
        const double* cc = classes_ + code * C_;
        for (std::size_t c = 0; c < C_; ++c) left_[c] += cc[c];
    }
    double rest(double m) const {
        return gini_of(C_, m, [&](std::size_t k) { return totals_.counts[k] - left_[k]; });
    }

private:
    double gini(const double* counts, double m) const {
        return gini_of(C_, m, [&](std::size_t k) { return counts[k]; });
    }
    // A side together with the missing entries.
    double gini_plus(const double* side, double m) const {
        return gini_of(C_, m, [&](std::size_t k) { return side[k] + missing_[k]; });
    }

    std::size_t C_;
    const ClassTotals& totals_;
    std::size_t majority_;
    double* left_;
    double* right_;
    double* missing_;
    double* classes_;  // per code x class
};

// x when `keep`, else the signed zero `zero`, without a branch.
inline double kept_or(double x, bool keep, double zero) {
    const std::uint64_t mask = std::uint64_t{0} - keep;
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & mask) |
                                 (std::bit_cast<std::uint64_t>(zero) & ~mask));
}

// The sum and sum of squares of the targets of a side.
struct Moments {
    double sum = 0.0;
    double sq = 0.0;
};

// Sums and squares of each side; the variance.
class TargetMoments {
public:
    using Target = double;
    using Item = Moments;
    static Item item(double v) { return {v, v * v}; }
    static constexpr bool kAnyOrder = false;

    // Without scratch, for the numeric sweep alone.
    explicit TargetMoments(const RegressionTotals& totals, Scratch* s = nullptr)
        : totals_(totals),
          category_sum_(s ? s->category_sum.data() : nullptr),
          category_sq_(s ? s->category_sq.data() : nullptr) {}

    double parent() const {
        const double n = totals_.n;
        return totals_.sq / n - (totals_.sum / n) * (totals_.sum / n);
    }

    void clear_sides() { left_ = right_ = missing_ = {}; }
    // Sides known beforehand (a histogram's column totals).
    void start(Moments right, Moments missing) {
        left_ = {};
        right_ = right;
        missing_ = missing;
    }
    // Adding or moving an item `times` times keeps the one-after-another sums of
    // as many single steps. The second step is taken in any case, of a zero that
    // changes no sum when times is 1 (x + -0.0 and x - 0.0 are x), so that counts
    // of 1 and 2, nearly all of a bootstrap sample's, take no branch.
    void add_right(Item v, std::uint32_t times) {
        add(right_, v);
        add(right_, {kept_or(v.sum, times > 1, -0.0), kept_or(v.sq, times > 1, -0.0)});
        for (std::uint32_t t = 2; t < times; ++t) add(right_, v);
    }
    void add_missing(Item v) {
        missing_.sum += v.sum;
        missing_.sq += v.sq;
    }
    void move_left(Item v, std::uint32_t times) {
        move(v, v);
        const bool again = times > 1;
        move({kept_or(v.sum, again, -0.0), kept_or(v.sq, again, -0.0)},
             {kept_or(v.sum, again, 0.0), kept_or(v.sq, again, 0.0)});
        for (std::uint32_t t = 2; t < times; ++t) move(v, v);
    }
    double left(double m) const { return variance(m, left_.sum, left_.sq); }
    double right(double m) const { return variance(m, right_.sum, right_.sq); }
    double left_with_missing(double m) const { return variance(m, left_.sum + missing_.sum, left_.sq + missing_.sq); }
    double right_with_missing(double m) const {
        return variance(m, right_.sum + missing_.sum, right_.sq + missing_.sq);
    }

    void add_to_category(std::uint32_t code, Item v) {
        category_sum_[code] += v.sum;
        category_sq_[code] += v.sq;
    }
    // The category's mean target.
    double category_key(std::uint32_t code, double count) const { return category_sum_[code] / count; }
    void clear_category(std::uint32_t code) { category_sum_[code] = category_sq_[code] = 0.0; }
    void clear_left() { left_ = {}; }
    void add_category_left(std::uint32_t code) {
        left_.sum += category_sum_[code];
        left_.sq += category_sq_[code];
    }
    double rest(double m) const { return variance(m, totals_.sum - left_.sum, totals_.sq - left_.sq); }

private:
    static void add(Moments& side, Item v) {
        side.sum += v.sum;
        side.sq += v.sq;
    }
    // Adds `to_left` to the left side and takes `off_right` from the right.
    void move(Item to_left, Item off_right) {
        add(left_, to_left);
        right_.sum -= off_right.sum;
        right_.sq -= off_right.sq;
    }

    const RegressionTotals& totals_;
    Moments left_, right_, missing_;
    double* category_sum_;
    double* category_sq_;
};

}  // namespace velmoran::tree_split
