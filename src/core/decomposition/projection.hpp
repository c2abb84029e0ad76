// PCA's two products on a block of rows, (X − μ) Wᵀ and Z W + μ, with every
// element's additions in the order the blocked matrix product of dense.hpp gives
// it on this machine, so that the results stay those of that product while the
// rows run side by side in vector lanes and X is read in its own layout.
#pragma once

#include <cstddef>

#include "core/base/array.hpp"

namespace velmoran {

// Which lanes the kernels use: the processor's widest, or baseline x86-64's
// (the same bits; the choice is for tests).
enum class KernelWidth { widest, baseline };

// out[(i − first)·k + e] = Σ_q (X[i][q] − mean[q])·W[e][q] for the rows i of
// [first, first + count), on the calling thread; W is k x p. False when one of
// those rows holds a NaN or an infinity (out is then meaningless).
bool project_rows(MatrixView<double> X, std::size_t first, std::size_t count, const Array2<double>& W,
                  const double* mean, double* out, KernelWidth width = KernelWidth::widest);

// out[(i − first)·p + q] = Σ_e Z[i][e]·W[e][q] + mean[q] for the rows i of
// [first, first + count), on the calling thread; W is k x p.
void reconstruct_rows(MatrixView<double> Z, std::size_t first, std::size_t count, const Array2<double>& W,
                      const double* mean, double* out, KernelWidth width = KernelWidth::widest);

}  // namespace velmoran
