// Input checks shared by the families. Large matrices are scanned on the worker
// pool; a matrix laid out as one run of memory (C or Fortran order) is read as a
// flat sequence, any other one row by row. The checks that return a Status refuse
// a view of more values than this machine holds (one repeating its rows) with
// std::bad_alloc before scanning it, as require_holdable does: the scan would take hours.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// True when no element is NaN or infinite.
bool all_finite(MatrixView<double> X);
bool all_finite(VectorView<double> v);
bool all_finite(std::span<const double> values);
// The same test in baseline x86-64's two-lane vectors on every processor, for
// short runs checked between calls of baseline code such as Eigen's products:
// some processors (Skylake server) slow down for a while each time their wider
// units start again, which cost more there than the wider test saved.
bool all_finite_two_lanes(std::span<const double> values);

// "Input contains NaN or infinity values" unless every element is finite: the
// check of the fits and reads that have no use for either.
Status check_finite_input(MatrixView<double> X);
Status check_finite_input(VectorView<double> v);
Status check_finite_input(std::span<const double> values);

// True when some element is +inf or -inf.
bool any_infinite(MatrixView<double> X);

// True when some element is NaN.
bool any_nan(MatrixView<double> X);
bool any_nan(VectorView<double> v);

// "Feature mismatch: expected {}, got {}", or "Feature mismatch: expected {}
// {unit}, got {}" for a class that names what it counts.
Error feature_mismatch(std::size_t expected, std::size_t got, std::string_view unit = {});
// Fails with feature_mismatch when a matrix's column count is not the one a model
// was fitted on.
Status check_feature_count(std::size_t expected, std::size_t got, std::string_view unit = {});
// "Input contains infinity" when some element of X is +inf or -inf: the check
// the Python classes of the trees run before a fit.
Status check_no_infinity(MatrixView<double> X);
// "Sample count mismatch: {x_name} has {} rows, {y_name} has {} elements".
Error sample_count_mismatch(std::size_t rows, std::size_t elements, std::string_view y_name = "y",
                            std::string_view x_name = "X");
// One target value per row of X.
Status check_sample_count(MatrixView<double> X, VectorView<double> y);
// One element of the vector called `y_name` per row.
Status check_sample_count(std::size_t rows, std::size_t elements, std::string_view y_name = "y");
// For a call that needs the fitted state: "{subject} is not fitted yet" unless `fitted`.
Status check_fitted(bool fitted, std::string_view subject = "Model");
// The same for the classes that word it otherwise ("Model not fitted",
// "Not fitted", "Tree is not fitted" ...): each keeps the text it always gave.
Status check_fitted_as(bool fitted, std::string_view message);
// Every column index listed as categorical names a column of X, and none twice.
Status check_categorical_columns(std::span<const std::uint64_t> columns, std::size_t n_features);
// The categorical columns of a mask of one flag (0 or 1) per column of X.
Result<std::vector<std::uint64_t>> categorical_columns_of_mask(std::span<const std::uint64_t> mask,
                                                               std::size_t n_features);
// "Cannot fit on empty data" for an X without rows.
Status check_not_empty(MatrixView<double> X);
// Classifier labels hold no NaN (NaN cannot be ordered into a class list) and
// no infinity (no label lies within reach of it).
Status check_labels(VectorView<double> y);
// A regression target: "Input y contains NaN or infinity".
Status check_finite_target(VectorView<double> y);
// Finite inputs near the float64 limit overflow in products and sums: a fit that
// met them ends with "Input values overflow: the fitted {what} are not finite"
// instead of storing values that make every later result NaN.
Status check_fitted_finite(std::span<const double> values, std::string_view what);
Status check_fitted_finite(std::span<const float> values, std::string_view what);
// That message, for a fit that found its numbers overflowing some other way.
Error fitted_overflow(std::string_view what);

}  // namespace velmoran
