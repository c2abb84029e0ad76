// The refusals of weights that a gradient step too large for the rows spoiled:
// left non-finite, or grown without bound while still finite.
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Where the squares of X's values overflow, the input is at fault ("Input values
// overflow"); otherwise the step was too large for rows of this scale and grew
// the weights without bound, and the message names learning_rate.
Error step_overflow(MatrixView<double> X, double learning_rate);

// A least-squares step that overshoots each row it fits, by more every time: the
// mean squared error over the rows grew from `before` to `after` in one fit.
Error step_diverged(MatrixView<double> X, double learning_rate, double before, double after);

}  // namespace velmoran
