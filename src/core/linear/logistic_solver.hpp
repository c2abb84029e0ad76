// The binary solvers of logistic regression: L-BFGS with a backtracking line
// search on the L2-regularised mean logistic loss, over a dense matrix (its
// sample loops on the worker pool) or a compressed-sparse-row one (serial).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/csr.hpp"

namespace velmoran {

struct LogisticSolverSettings {
    double C = 1.0;  // λ = 1 / (C · n)
    std::uint64_t max_iter = 100;
    double tol = 1e-4;
    double learning_rate = 0.1;  // the plain gradient step after a non-descent direction
};

struct BinaryLogisticFit {
    std::vector<double> coef;  // one weight per column
    double intercept = 0.0;
    bool overflowed = false;  // it stopped where the objective or the slope was no number
};

// Targets are 0.0 or 1.0, one per row; X holds no infinity or NaN and n, d ≥ 1.
// Starts from the log-odds intercept; stops when every gradient component is
// below tol in absolute value, or where no step lowers the objective. The sums
// run in blocks of a fixed size, so the result does not depend on the pool size.
BinaryLogisticFit fit_binary(const LogisticSolverSettings& settings, MatrixView<double> X,
                             const std::vector<double>& targets);

// The same iteration over the stored entries of X, serial, from all-zero weights,
// with the objective evaluated afresh at each line search, and a stop only when
// every component of the step taken is below tol as well as the gradient's.
BinaryLogisticFit fit_binary_sparse(const LogisticSolverSettings& settings, const CsrMatrix& X,
                                    const std::vector<double>& targets);

// cols + 1, the length of a solver vector; a width no buffer holds throws std::bad_alloc.
std::size_t solver_vector_length(std::uint64_t cols);

}  // namespace velmoran
