// The leading eigenpairs of a symmetric operator by block Krylov iteration with
// Rayleigh-Ritz: the basis grows one block at a time (each new block the operator's
// image of the last, orthogonalised twice against the whole basis) until the
// caller's residual of the Ritz pairs is small enough, stops falling, or the basis
// spans the space (or reaches the caller's width limit). A block of width b finds
// eigenvalues of multiplicity up to b.
#pragma once

#include <Eigen/Dense>

#include "core/base/function_ref.hpp"
#include "core/base/rng.hpp"

namespace velmoran {

struct RitzPairs {
    Eigen::MatrixXd vectors;  // n x b, orthonormal columns, each with its largest-magnitude entry positive
    Eigen::VectorXd values;   // descending
    bool truncated = false;   // the basis reached the width limit before the residual fell to the tolerance
};

// AX = the operator applied to each column of X (AX comes sized like X).
using BlockOperator = function_ref<void(const Eigen::MatrixXd& X, Eigen::MatrixXd& AX)>;

// How far the Ritz pairs (vectors Y, their images AY, values theta) are from
// eigenpairs, in the caller's measure; NaN stops the iteration.
using RitzResidual =
    function_ref<double(const Eigen::MatrixXd& Y, const Eigen::MatrixXd& AY, const Eigen::VectorXd& theta)>;

// The start block (n x b, 0 < b <= n) need not be orthonormal; columns that add
// nothing to the basis are replaced by draws from `rng`. The basis stops growing once
// it holds `width_limit` columns (checked when the Ritz pairs are).
RitzPairs leading_eigenpairs(BlockOperator apply, Eigen::MatrixXd start, RitzResidual residual, double tolerance,
                             SeededRng& rng, Eigen::Index width_limit = Eigen::NumTraits<Eigen::Index>::highest());

}  // namespace velmoran
