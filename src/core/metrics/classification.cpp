/*
 * Computes classification metrics over labels stored as doubles. Accuracy treats two labels as
 * matching when they lie within kLabelEpsilon. Per-class counts instead group labels by label_key,
 * their rounded int64 value. unique_classes collects the distinct classes of y_true,
 * compute_per_class keeps one count record per key met, and averaged turns per-class precision,
 * recall or F1 into a binary, macro or support-weighted score.
 */
#include "core/metrics/classification.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "core/base/float_order.hpp"
#include "core/base/format.hpp"

namespace velmoran {
namespace {

bool within_epsilon(double a, double b) { return std::fabs(a - b) < kLabelEpsilon; }

// Returns numerator / (numerator + other), or 0 when both are 0; for example, 3 true and 1 false
// positive give 0.75.
double ratio_or_zero(std::size_t numerator, std::size_t other) {
    const double denominator = static_cast<double>(numerator) + static_cast<double>(other);
    return denominator == 0.0 ? 0.0 : static_cast<double>(numerator) / denominator;
}

double precision_of(const ClassCounts& c) { return ratio_or_zero(c.true_positives, c.false_positives); }
double recall_of(const ClassCounts& c) { return ratio_or_zero(c.true_positives, c.false_negatives); }
double f1_of(const ClassCounts& c) {
    const double p = precision_of(c);
    const double r = recall_of(c);
    // F1 is 2pr / (p + r), or 0 when both are 0; for example, p 0.5 and r 1 give 1 / 1.5, about
    // 0.667.
    return p + r == 0.0 ? 0.0 : ((p + p) * r) / (p + r);
}

template <class PerClass>
Result<double> averaged(std::span<const double> y_true, std::span<const double> y_pred, std::string_view average,
                        PerClass value) {
    Result<PerClassStats> built = compute_per_class(y_true, y_pred);
    if (!built) return std::move(built).error();
    const PerClassStats& stats = *built;
    if (average == "binary") {
        if (stats.classes.size() > 2) return fail("binary average requires at most 2 classes");
        // The last class in unique_classes' order is scored as the positive one; with a single
        // class, that class is used. classes is never empty here, because empty input was already
        // rejected.
        return value(stats.of(label_key(stats.classes.back())));
    }
    if (average == "macro") {
        double sum = 0.0;
        // Only classes found in y_true are averaged; a label that appears only in y_pred adds
        // nothing to the mean.
        for (double c : stats.classes) sum += value(stats.of(label_key(c)));
        return sum / static_cast<double>(stats.classes.size());
    }
    if (average == "weighted") {
        std::size_t total = 0;
        for (const ClassCounts& c : stats.counts) total += c.support;
        if (total == 0) return 0.0;
        double sum = 0.0;
        for (double c : stats.classes) {
            const ClassCounts counts = stats.of(label_key(c));
            // Each class is weighted by its support; for example, supports 3 and 1 with recalls 1
            // and 0 give 3 / 4 = 0.75.
            sum += static_cast<double>(counts.support) * value(counts);
        }
        return sum / static_cast<double>(total);
    }
    return fail(format("Unsupported average: '{}'. Use 'binary', 'macro', or 'weighted'.", average));
}

}  // namespace

std::int64_t label_key(double value) {
    // NaN maps to key 0, so it shares a key with label 0.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // Values outside the int64 range clamp to its ends instead of using an undefined cast. 2^63
    // itself is already out of range, hence the >=.
    if (rounded >= 0x1.0p63) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -0x1.0p63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

Status check_lengths(std::size_t n_true, std::size_t n_second, std::string_view second) {
    if (n_true != n_second)
        return fail(format("Length mismatch: y_true has {} elements, {} has {}", n_true, second, n_second));
    return {};
}

Status check_same_nonempty(std::size_t n_true, std::size_t n_second) {
    VM_TRY(check_lengths(n_true, n_second));
    if (n_true == 0) return fail("Input arrays are empty");
    return {};
}

ClassCounts PerClassStats::of(std::int64_t key) const {
    // Keys are stored as the int64's bit pattern cast to unsigned. An unknown key gives a record
    // of zero counts.
    const std::optional<std::size_t> slot = keys.find(static_cast<std::uint64_t>(key));
    return slot ? counts[*slot] : ClassCounts{};
}

Result<double> accuracy_score(std::span<const double> y_true, std::span<const double> y_pred) {
    VM_TRY(check_same_nonempty(y_true.size(), y_pred.size()));
    std::size_t correct = 0;
    for (std::size_t i = 0; i < y_true.size(); ++i) correct += within_epsilon(y_true[i], y_pred[i]);
    return static_cast<double>(correct) / static_cast<double>(y_true.size());
}

std::vector<double> unique_classes(std::span<const double> y_true) {
    // Kept values are at least epsilon apart, so a value lies within epsilon of
    // some kept value exactly when it lies within epsilon of its nearest kept
    // neighbour on either side. A value already met (same bits) was settled
    // then and stays settled, since kept values are never dropped.
    std::vector<double> kept;
    std::set<double> ordered;
    DenseIndex settled;
    for (double v : y_true) {
        if (!std::isfinite(v)) {  // never within epsilon of anything, itself included
            kept.push_back(v);
            continue;
        }
        if (!settled.insert(std::bit_cast<std::uint64_t>(v)).second) continue;
        // lower_bound returns the first kept value at or above v, and its predecessor is the
        // largest kept value below v.
        auto above = ordered.lower_bound(v);
        if (above != ordered.end() && within_epsilon(*above, v)) continue;
        if (above != ordered.begin() && within_epsilon(*std::prev(above), v)) continue;
        // The position found above is passed as the hint, so the insert does not search again.
        ordered.insert(above, v);
        kept.push_back(v);
    }
    // The order of first appearance is dropped; the classes are returned sorted by
    // total_order_less.
    std::sort(kept.begin(), kept.end(), total_order_less);
    return kept;
}

Result<PerClassStats> compute_per_class(std::span<const double> y_true, std::span<const double> y_pred) {
    VM_TRY(check_same_nonempty(y_true.size(), y_pred.size()));
    PerClassStats stats;
    stats.classes = unique_classes(y_true);
    auto slot_of = [&stats](std::int64_t key) {
        // Each new key takes the next slot and a zeroed count record, so slot numbers follow the
        // order in which keys are first met.
        auto [slot, added] = stats.keys.insert(static_cast<std::uint64_t>(key));
        if (added) stats.counts.emplace_back();
        return slot;
    };
    // Registering the classes first gives them the lowest slots, so a key first seen in y_pred is
    // appended after them.
    for (double c : stats.classes) slot_of(label_key(c));
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        const std::int64_t t = label_key(y_true[i]);
        const std::int64_t p = label_key(y_pred[i]);
        ClassCounts& truth = stats.counts[slot_of(t)];
        ++truth.support;
        if (t == p) {
            ++truth.true_positives;
        } else {
            ++truth.false_negatives;
            // A wrong prediction counts as a miss for the true class and as a false positive for
            // the predicted class, even when the predicted class never occurs in y_true.
            ++stats.counts[slot_of(p)].false_positives;
        }
    }
    return stats;
}

Result<double> precision_score(std::span<const double> y_true, std::span<const double> y_pred,
                               std::string_view average) {
    return averaged(y_true, y_pred, average, precision_of);
}

Result<double> recall_score(std::span<const double> y_true, std::span<const double> y_pred, std::string_view average) {
    return averaged(y_true, y_pred, average, recall_of);
}

Result<double> f1_score(std::span<const double> y_true, std::span<const double> y_pred, std::string_view average) {
    return averaged(y_true, y_pred, average, f1_of);
}

}  // namespace velmoran
