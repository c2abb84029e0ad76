// Scores of predicted class labels: accuracy, and precision, recall and F1
// averaged over the classes of y_true. Labels are float64 values; a label is
// counted under its key, the value rounded half away from zero to an int64.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/dense_index.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// The float64 machine epsilon; every comparison against it is strict.
inline constexpr double kLabelEpsilon = 0x1.0p-52;

// The value rounded to the nearest integer, halves away from zero, saturated to
// the int64 range; NaN gives 0.
std::int64_t label_key(double value);

// Equal lengths, then a non-empty pair; `second` names the second array.
Status check_lengths(std::size_t n_true, std::size_t n_second, std::string_view second = "y_pred");
Status check_same_nonempty(std::size_t n_true, std::size_t n_second);

struct ClassCounts {
    std::size_t true_positives = 0;
    std::size_t false_positives = 0;
    std::size_t false_negatives = 0;
    std::size_t support = 0;
};

// Counts per label key. Every key of `classes` has an entry; keys of predicted
// labels missing from y_true gain one when they are first met.
struct PerClassStats {
    // The distinct values of y_true (values less than epsilon apart count once,
    // the first met is kept), ascending in the float64 total order.
    std::vector<double> classes;
    DenseIndex keys;  // label key -> position in `counts`
    std::vector<ClassCounts> counts;

    // Zero counts for a key never met.
    ClassCounts of(std::int64_t key) const;
};

Result<double> accuracy_score(std::span<const double> y_true, std::span<const double> y_pred);
std::vector<double> unique_classes(std::span<const double> y_true);
Result<PerClassStats> compute_per_class(std::span<const double> y_true, std::span<const double> y_pred);

// `average` is "binary" (the largest class), "macro" or "weighted".
Result<double> precision_score(std::span<const double> y_true, std::span<const double> y_pred,
                               std::string_view average);
Result<double> recall_score(std::span<const double> y_true, std::span<const double> y_pred, std::string_view average);
Result<double> f1_score(std::span<const double> y_true, std::span<const double> y_pred, std::string_view average);

}  // namespace velmoran
