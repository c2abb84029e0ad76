// An estimate of ‖A⁻¹‖₁ from a few solves with A and Aᵀ (Hager's method, as
// refined by Higham), for the condition of a matrix already factored: O(p²) per
// solve instead of the O(p³) of the inverse. The estimate is a lower bound, in
// practice within a small factor of the norm.
#pragma once

#include <Eigen/Dense>
#include <cstddef>

#include "core/base/function_ref.hpp"

namespace velmoran {

// `solve(v)` replaces v by A⁻¹v, `solve_transposed(v)` by A⁻ᵀv, A of size p.
double inverse_one_norm(std::size_t p, function_ref<void(Eigen::VectorXd&)> solve,
                        function_ref<void(Eigen::VectorXd&)> solve_transposed);

}  // namespace velmoran
