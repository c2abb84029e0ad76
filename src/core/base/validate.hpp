// Input checks shared by the families.
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// True when no element is NaN or infinite.
bool all_finite(MatrixView<double> X);
bool all_finite(VectorView<double> v);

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
