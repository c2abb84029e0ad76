#include "core/base/labels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "core/base/fault.hpp"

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

}  // namespace velmoran
