// The Cholesky factor of a large symmetric positive definite matrix, in place, with
// each step's products on the worker pool: blocks of 128 columns, each block's panel
// solved and the trailing lower triangle updated tile by tile, every tile by one task
// in the same order whatever the pool's size.
#pragma once

#include <Eigen/Dense>

namespace velmoran {

// Overwrites A's lower triangle with L (L·Lᵀ = A, read from that triangle); the strict
// upper triangle is left as it was. False when a pivot is not positive, A then half done.
bool cholesky_in_place(Eigen::Ref<Eigen::MatrixXd> A);

}  // namespace velmoran
