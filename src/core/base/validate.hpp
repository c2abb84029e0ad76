// Input checks shared by the families.
#pragma once

#include "core/base/array.hpp"

namespace velmoran {

// True when no element is NaN or infinite.
bool all_finite(MatrixView<double> X);
bool all_finite(VectorView<double> v);

}  // namespace velmoran
