/*
 * Builds and checks the class lists of classifiers. distinct_labels and distinct_numeric_labels
 * derive the sorted distinct labels of y. The check functions compare labels against classes, and
 * a later batch's classes against the first batch's, and all of them word their refusals through
 * the shared class_list shortener.
 */
#include "core/base/labels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <unordered_set>

#include "core/base/fault.hpp"
#include "core/base/float_order.hpp"
#include "core/base/format.hpp"

namespace velmoran {

std::vector<double> distinct_labels(VectorView<double> y, EqualLabels which) {
    std::vector<double> labels(y.size);
    for (std::size_t i = 0; i < y.size; ++i) labels[i] = y[i];
    // Zero or one label needs no sort or NaN check, so a single NaN label passes through
    // unchanged.
    if (labels.size() <= 1) return labels;
    for (double v : labels)
        if (std::isnan(v)) fault("a label is NaN and cannot be ordered");
    // A stable sort keeps equal labels such as -0.0 and 0.0 in their order of appearance, and
    // unique keeps the first of each run, so the label kept is the first seen in y.
    if (which == EqualLabels::first_seen) std::stable_sort(labels.begin(), labels.end());
    else std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

std::vector<double> distinct_numeric_labels(VectorView<double> y) {
    // Keyed by the bits of y + 0.0, which are those of 0.0 for -0.0 too.
    std::unordered_set<std::uint64_t> seen;
    std::vector<double> labels;
    for (std::size_t i = 0; i < y.size; ++i)
        if (!std::isnan(y[i]) && seen.insert(std::bit_cast<std::uint64_t>(y[i] + 0.0)).second) labels.push_back(y[i]);
    std::sort(labels.begin(), labels.end());
    return labels;
}

namespace {

// "[0, 1, 2]", the first few classes of a long list only.
std::string class_list(const std::vector<double>& classes) {
    constexpr std::size_t kShown = 12;
    std::string out = "[";
    for (std::size_t c = 0; c < classes.size() && c < kShown; ++c) out += (c ? ", " : "") + format("{}", classes[c]);
    // With 14 classes, the first 12 are listed and then ", ... (14 classes)".
    if (classes.size() > kShown) out += format(", ... ({} classes)", classes.size());
    return out + "]";
}

}  // namespace

Error label_not_a_class(double label, const std::vector<double>& classes) {
    return fail(format("y contains {}, which is not one of the classes {}", label, class_list(classes)));
}

Status check_labels_are_classes(VectorView<double> y, const std::vector<double>& classes, double tolerance) {
    for (std::size_t i = 0; i < y.size; ++i) {
        const double v = y[i];
        // Exact equality is tested first, so a label matches its class even when the tolerance is
        // 0 or the label is infinite.
        const auto matches = [&](double c) { return v == c || std::abs(v - c) < tolerance; };
        if (std::none_of(classes.begin(), classes.end(), matches)) return label_not_a_class(v, classes);
    }
    return {};
}

Status check_class_list(const std::vector<double>& classes) {
    for (double c : classes)
        if (!std::isfinite(c))
            return fail(format("classes {} hold {}, which cannot be a class: a class is a finite number",
                               class_list(classes), c));
    std::vector<double> sorted = classes;
    // Sorting places equal values side by side so that adjacent_find catches duplicates; -0.0 and
    // 0.0 compare equal and count as a repeat.
    std::sort(sorted.begin(), sorted.end());
    const auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
    if (repeated != sorted.end())
        return fail(
            format("classes {} hold {} more than once: each class is given once", class_list(classes), *repeated));
    return {};
}

Status check_same_classes(const std::optional<std::vector<double>>& fixed,
                          const std::optional<std::vector<double>>& given) {
    if (!given) return {};
    VM_TRY(check_class_list(*given));
    if (!fixed) return {};
    // A restored record's classes may hold a NaN, which sorts last.
    std::vector<double> have = *fixed, want = *given;
    // nan_last_less stays a strict weak order when a NaN is present, which both sort and
    // set_difference need; under it, two NaNs count as equal.
    std::sort(have.begin(), have.end(), nan_last_less);
    std::sort(want.begin(), want.end(), nan_last_less);
    std::vector<double> missing, extra;
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(missing), nan_last_less);
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(extra), nan_last_less);
    if (missing.empty() && extra.empty()) return {};
    std::string differences;
    if (!missing.empty()) differences = format("missing {}", class_list(missing));
    if (!extra.empty()) differences += format("{}extra {}", missing.empty() ? "" : ", ", class_list(extra));
    return fail(
        format("classes {} differ from the classes {} of the first batch ({}): a stream keeps its classes, "
               "and fit starts over with new ones",
               class_list(*given), class_list(*fixed), differences));
}

}  // namespace velmoran
