// The class list of a classifier: the distinct labels of y in ascending order.
#pragma once

#include <vector>

#include "core/base/array.hpp"

namespace velmoran {

// Of equal labels (-0.0 and 0.0) one stands for all: with `first_seen`, the
// first in y; otherwise whichever an unstable sort leaves in front. NaN cannot
// be ordered: more than one label with a NaN among them is an internal fault.
enum class EqualLabels { first_seen, any };
std::vector<double> distinct_labels(VectorView<double> y, EqualLabels which);

// The distinct labels, equal only with equal bits (0.0 and -0.0 are two), in
// ascending order; equal ones keep the order they first appear in. NaN labels
// are left out.
std::vector<double> distinct_label_bits(VectorView<double> y);

}  // namespace velmoran
