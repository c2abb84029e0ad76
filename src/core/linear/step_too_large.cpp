/*
 * Builds the errors for weights that a gradient step too large for X's rows spoiled, each naming
 * learning_rate and the largest squared row norm. step_overflow covers weights left non-finite,
 * and step_diverged covers finite weights whose mean squared error grew.
 */
#include "core/linear/step_too_large.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/base/validate.hpp"

namespace velmoran {
namespace {

// The largest sum of X(i, j)² over the rows: 0 for no rows, infinite when a row's squares
// overflow.
double largest_squared_row_norm(MatrixView<double> X) {
    double largest = 0.0;
    for (std::size_t i = 0; i < X.rows; ++i) {
        double squares = 0.0;
        for (std::size_t j = 0; j < X.cols; ++j) squares += X(i, j) * X(i, j);
        largest = std::max(largest, squares);
    }
    return largest;
}

}  // namespace

Error step_overflow(MatrixView<double> X, double learning_rate) {
    const double largest = largest_squared_row_norm(X);
    if (!std::isfinite(largest)) return fitted_overflow("coefficients");
    return fail(
        format("The coefficients overflowed: learning_rate {} is too large a step for rows whose squared "
               "norm reaches {}; lower learning_rate or scale X",
               learning_rate, largest));
}

// Unlike step_overflow, it never blames the input, and it prints before and after as given.
Error step_diverged(MatrixView<double> X, double learning_rate, double before, double after) {
    return fail(
        format("The coefficients diverged: learning_rate {} is too large a step for rows whose squared "
               "norm reaches {} (the mean squared error grew from {} to {}); lower learning_rate or scale X",
               learning_rate, largest_squared_row_norm(X), before, after));
}

}  // namespace velmoran
