// The class list of a classifier: the distinct labels of y in ascending order.
#pragma once

#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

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

// ---- the classes of a stream, fixed by its first batch ----

// The refusal of a label that matches none of the classes.
Error label_not_a_class(double label, const std::vector<double>& classes);
// Every label of y must equal a class or lie within `tolerance` of one: a
// label of no class would train every class as a negative and never be
// predicted.
Status check_labels_are_classes(VectorView<double> y, const std::vector<double>& classes, double tolerance);
// A later batch's class list must be the one the first batch fixed, in the
// same order: each column and weight row belongs to one class.
Status check_same_classes(const std::vector<double>& fixed, const std::optional<std::vector<double>>& given);

}  // namespace velmoran
