// Routing many rows through one tree at once, and reading their leaves' values,
// with vector gathers on processors that have them.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/array.hpp"
#include "core/tree/routing_step.hpp"

namespace velmoran {

// The leaves of the leading whole groups of rows of X, walked side by side in
// vector lanes through `steps`, whose internal nodes must all be numeric
// pre-order steps; at most `max_steps` steps, and fewer once no row moves.
// Returns the rows done: none when the processor lacks the gathers or the column
// stride does not fit their indices, leaving every row to the caller. X must
// have a column.
std::size_t gathered_leaf_indices(std::span<const RoutingStep> steps, std::uint32_t max_steps, MatrixView<double> X,
                                  std::span<std::size_t> out);

// sums[r] = sums[r] + values[leaves[r]] * scale for every r (the product
// first, never fused); every leaf must index values.
void add_scaled_values(const double* values, std::span<const std::size_t> leaves, double scale, std::span<double> sums);

}  // namespace velmoran
