/*
 * Computes ROC AUC, log loss, mean squared error, R² and mean absolute percentage error over
 * paired spans, failing on mismatched lengths or too few samples through the classification
 * helpers' checks. Labels count as 1 or 0 when within kLabelEpsilon of them. ROC AUC turns each
 * score into an unsigned rank with rank_of, radix-sorts positives and negatives apart, then merges
 * the two lists in descending score order and maps ranks back with score_of. The other scores are
 * single passes in index order.
 */
#include "core/metrics/scores.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/float_order.hpp"
#include "core/base/radix_sort.hpp"
#include "core/metrics/classification.hpp"

namespace velmoran {
namespace {

// Positive-label test shared by ROC AUC and log loss; in ROC AUC every other label, 0.0 included,
// counts as negative.
bool is_one(double t) { return std::fabs(t - 1.0) < kLabelEpsilon; }

// Positions in the descending float64 total order as unsigned integers:
// ascending positions run from positive NaN through +inf, the numbers from
// large to small and -inf to negative NaN.
std::uint64_t rank_of(double score) {
    return ~(static_cast<std::uint64_t>(total_order_key(score)) ^ (std::uint64_t{1} << 63));
}

// Undoes rank_of's complement and sign-bit flip, giving back the key for from_total_order_key.
double score_of(std::uint64_t rank) {
    const auto key = static_cast<std::int64_t>(~rank ^ (std::uint64_t{1} << 63));
    return from_total_order_key(key);
}

}  // namespace

Result<double> roc_auc_score(std::span<const double> y_true, std::span<const double> y_score) {
    VM_TRY(check_lengths(y_true.size(), y_score.size(), "y_score"));
    const std::size_t n = y_true.size();
    if (n == 0) return fail("Input arrays are empty");
    const auto positives = static_cast<std::size_t>(std::count_if(y_true.begin(), y_true.end(), is_one));
    // Both classes are needed because the area is divided by negatives times positives.
    if (positives == 0 || positives == n) return fail("ROC AUC requires both positive and negative samples");

    // Positives and negatives are sorted apart and walked as one merged order;
    // among equal scores the order does not matter.
    std::vector<std::uint64_t> positive_ranks, negative_ranks;
    positive_ranks.reserve(positives);
    negative_ranks.reserve(n - positives);
    for (std::size_t i = 0; i < n; ++i)
        (is_one(y_true[i]) ? positive_ranks : negative_ranks).push_back(rank_of(y_score[i]));
    radix_sort(positive_ranks);
    radix_sort(negative_ranks);

    double tp = 0.0, fp = 0.0, tp_prev = 0.0, fp_prev = 0.0, area = 0.0;
    double prev = std::numeric_limits<double>::quiet_NaN();
    // Ascending ranks are descending scores, and a positive is taken first on equal ranks. For
    // y_true {1,0,1,0} with scores {0.9,0.8,0.8,0.1}, the walk meets 0.9P, 0.8P, 0.8N, 0.1N.
    for (std::size_t a = 0, b = 0; a + b < n;) {
        const bool positive =
            b == negative_ranks.size() || (a < positive_ranks.size() && positive_ranks[a] <= negative_ranks[b]);
        const double s = score_of(positive ? positive_ranks[a++] : negative_ranks[b++]);
        // Scores within epsilon of the previous one join its tie group.
        if (!std::isnan(prev) && std::fabs(s - prev) > kLabelEpsilon) {
            // Adds the trapezoid from the last closed tie group to the current point. In the
            // example, 0.1 closes the group at 0.8 with (0+2)... rather (1+2)·(1-0)/2 = 1.5; the
            // final step adds (2+2)·(2-1)/2 = 2.
            area += ((tp_prev + tp) * (fp - fp_prev)) * 0.5;
            fp_prev = fp;
            tp_prev = tp;
        }
        if (positive) tp += 1.0;
        else fp += 1.0;
        prev = s;
    }
    area += ((tp_prev + tp) * (fp - fp_prev)) * 0.5;
    // Area 3.5 over 2·2 pairs gives 0.875 for the example.
    return area / (static_cast<double>(n - positives) * static_cast<double>(positives));
}

Result<double> log_loss(std::span<const double> y_true, std::span<const double> y_pred) {
    VM_TRY(check_same_nonempty(y_true.size(), y_pred.size()));
    // Clamping p into [1e-15, 1-1e-15] keeps both logs finite.
    constexpr double lowest = 1e-15;
    constexpr double highest = 1.0 - 1e-15;
    double sum = 0.0;
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        const double t = y_true[i];
        const double p = std::min(std::max(y_pred[i], lowest), highest);  // NaN stays NaN
        double term;
        // Labels near 1 or 0 take a single log; any other label is a soft target mixing both. For
        // t = 0.25 and p = 0.5, the term is 0.75·log 0.5 + 0.25·log 0.5 = log 0.5.
        if (is_one(t)) term = std::log(p);
        else if (std::fabs(t) < kLabelEpsilon) term = std::log(1.0 - p);
        else term = std::log(1.0 - p) * (1.0 - t) + std::log(p) * t;
        sum -= term;
    }
    return sum / static_cast<double>(y_true.size());
}

Result<double> mean_squared_error(std::span<const double> y_true, std::span<const double> y_pred) {
    VM_TRY(check_same_nonempty(y_true.size(), y_pred.size()));
    double sum = 0.0;
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        const double d = y_true[i] - y_pred[i];
        sum += d * d;
    }
    return sum / static_cast<double>(y_true.size());
}

Result<double> r2_score(std::span<const double> y_true, std::span<const double> y_pred) {
    VM_TRY(check_lengths(y_true.size(), y_pred.size()));
    const std::size_t n = y_true.size();
    if (n < 2) return fail("R\u00b2 score requires at least 2 samples");
    double total = 0.0;
    for (double t : y_true) total += t;
    const double mean = total / static_cast<double>(n);
    double ss_res = 0.0, ss_tot = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double residual = y_true[i] - y_pred[i];
        const double spread = y_true[i] - mean;
        ss_res += residual * residual;
        ss_tot += spread * spread;
    }
    // A constant y_true, such as {3,3}, has ss_tot 0.0 and scores 0.0 instead of dividing by zero.
    if (ss_tot == 0.0) return 0.0;
    return 1.0 - ss_res / ss_tot;
}

Result<double> mean_absolute_percentage_error(std::span<const double> y_true, std::span<const double> y_pred) {
    VM_TRY(check_same_nonempty(y_true.size(), y_pred.size()));
    double sum = 0.0;
    for (std::size_t i = 0; i < y_true.size(); ++i) {
        const double t = y_true[i];
        const double d = t - y_pred[i];
        // A true value below epsilon in magnitude is divided by epsilon instead.
        sum += std::fabs(t) < kLabelEpsilon ? std::fabs(d) / kLabelEpsilon : std::fabs(d / t);
    }
    return sum / static_cast<double>(y_true.size());
}

}  // namespace velmoran
