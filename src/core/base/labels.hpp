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

// The distinct labels in ascending order, equal by value: of -0.0 and 0.0 the
// first in y stands for both. NaN labels are left out.
std::vector<double> distinct_numeric_labels(VectorView<double> y);

// ---- the classes of a stream, fixed by its first batch ----

// The refusal of a label that matches none of the classes.
Error label_not_a_class(double label, const std::vector<double>& classes);
// Every label of y must equal a class or lie within `tolerance` of one: a
// label of no class would train every class as a negative and never be
// predicted.
Status check_labels_are_classes(VectorView<double> y, const std::vector<double>& classes, double tolerance);
// A class list given by the caller: finite numbers (no label can match an
// infinite or NaN class), each given once (-0.0 and 0.0 are one class).
Status check_class_list(const std::vector<double>& classes);
// A later batch's class list, when given, must be a valid list holding the
// classes the first batch fixed, in any order: the first batch's order keeps
// fixing each column and weight row. A different set is refused with the
// classes missing from it and those it adds.
Status check_same_classes(const std::optional<std::vector<double>>& fixed,
                          const std::optional<std::vector<double>>& given);

}  // namespace velmoran
