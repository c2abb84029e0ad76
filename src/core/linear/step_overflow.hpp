// The refusal of weights that a gradient step over finite rows left non-finite.
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Where the squares of X's values overflow, the input is at fault ("Input values
// overflow"); otherwise the step was too large for rows of this scale and grew
// the weights without bound, and the message names learning_rate.
Error step_overflow(MatrixView<double> X, double learning_rate);

}  // namespace velmoran
