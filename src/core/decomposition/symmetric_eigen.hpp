// The leading eigenpairs of a dense symmetric matrix: by reduction to
// tridiagonal form where many are wanted, by block Krylov iteration where few.
#pragma once

#include <Eigen/Dense>

#include "core/base/rng.hpp"

namespace velmoran {

struct SymmetricPairs {
    Eigen::MatrixXd vectors;  // s x k, orthonormal columns, each with its largest-magnitude entry positive
    Eigen::VectorXd values;   // descending
};

// The k largest eigenvalues of the symmetric s x s matrix G (0 < k <= s) and
// their eigenvectors, each pair with a residual |G v - λ v| at rounding level
// of the largest eigenvalue, or below 1e-10 of its own eigenvalue. `rng` seeds
// the start vectors.
SymmetricPairs leading_symmetric_pairs(const Eigen::MatrixXd& G, Eigen::Index k, SeededRng& rng);

}  // namespace velmoran
