// Input checks shared by the families. Large matrices are scanned on the worker
// pool; a matrix laid out as one run of memory (C or Fortran order) is read as a
// flat sequence, any other one row by row.
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// True when no element is NaN or infinite.
bool all_finite(MatrixView<double> X);
bool all_finite(VectorView<double> v);

// True when some element is +inf or -inf.
bool any_infinite(MatrixView<double> X);

// True when some element is NaN.
bool any_nan(MatrixView<double> X);

// Fails with "Feature mismatch: expected {}, got {}" when a matrix's column count
// is not the one a model was fitted on.
Status check_feature_count(std::size_t expected, std::size_t got);
// "Array must be contiguous" unless y lies in one run of memory.
Status check_contiguous(VectorView<double> y);
// The checks the Python classes of the tree family run before a fit: y in one
// run of memory and no infinity in X.
Status check_fit_arrays(MatrixView<double> X, VectorView<double> y);
// One target value per row of X.
Status check_sample_count(MatrixView<double> X, VectorView<double> y);
// Classifier labels hold no NaN (NaN cannot be ordered into a class list).
Status check_labels(VectorView<double> y);

}  // namespace velmoran
