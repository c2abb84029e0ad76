#include "core/base/labels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "core/base/fault.hpp"
#include "core/base/format.hpp"

namespace velmoran {

std::vector<double> distinct_labels(VectorView<double> y, EqualLabels which) {
    std::vector<double> labels(y.size);
    for (std::size_t i = 0; i < y.size; ++i) labels[i] = y[i];
    if (labels.size() <= 1) return labels;
    for (double v : labels)
        if (std::isnan(v)) fault("a label is NaN and cannot be ordered");
    if (which == EqualLabels::first_seen) std::stable_sort(labels.begin(), labels.end());
    else std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

std::vector<double> distinct_label_bits(VectorView<double> y) {
    std::vector<double> labels;
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t i = 0; i < y.size; ++i)
        if (!std::isnan(y[i]) && seen.insert(std::bit_cast<std::uint64_t>(y[i])).second) labels.push_back(y[i]);
    std::stable_sort(labels.begin(), labels.end());
    return labels;
}

namespace {

// "[0, 1, 2]", the first few classes of a long list only.
std::string class_list(const std::vector<double>& classes) {
    constexpr std::size_t kShown = 12;
    std::string out = "[";
    for (std::size_t c = 0; c < classes.size() && c < kShown; ++c) out += (c ? ", " : "") + format("{}", classes[c]);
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
        const auto matches = [&](double c) { return v == c || std::abs(v - c) < tolerance; };
        if (std::none_of(classes.begin(), classes.end(), matches)) return label_not_a_class(v, classes);
    }
    return {};
}

Status check_same_classes(const std::vector<double>& fixed, const std::optional<std::vector<double>>& given) {
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (!given || std::ranges::equal(*given, fixed, same)) return {};
    return fail(
        format("classes {} differ from the classes {} of the first batch: a stream keeps its classes, and "
               "fit starts over with new ones",
               class_list(*given), class_list(fixed)));
}

}  // namespace velmoran
