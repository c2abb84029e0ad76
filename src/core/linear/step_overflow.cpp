/*
 * Builds the error for weights that a gradient step left non-finite, using the largest squared row
 * norm of X.
 */
#include "core/linear/step_overflow.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/base/validate.hpp"

namespace velmoran {

Error step_overflow(MatrixView<double> X, double learning_rate) {
    double largest = 0.0;  // the largest squared row norm
    for (std::size_t i = 0; i < X.rows; ++i) {
        double squares = 0.0;
        for (std::size_t j = 0; j < X.cols; ++j) squares += X(i, j) * X(i, j);
        largest = std::max(largest, squares);
    }
    // An infinite largest blames the input; any finite one, 0 for an empty X, names learning_rate
    // and that norm.
    if (!std::isfinite(largest)) return fitted_overflow("coefficients");
    return fail(
        format("The coefficients overflowed: learning_rate {} is too large a step for rows whose squared "
               "norm reaches {}; lower learning_rate or scale X",
               learning_rate, largest));
}

}  // namespace velmoran
