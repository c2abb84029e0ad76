// The principal directions of a PCA fit, from the smaller of the two Gram
// matrices of the centred data: the p x p covariance where there are at least
// as many rows as columns, else the n x n Gram matrix of the centred rows, which
// has the covariance's nonzero eigenvalues (times n - 1) and whose eigenvectors
// u each give a direction Xcᵀu once normalised, so nothing of size p x p is
// formed. Either way the leading eigenpairs are exact to rounding (see
// symmetric_eigen.hpp): there is no pass limit to stop at.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/rng.hpp"

namespace velmoran {

// What a fit finds: k directions, each with its variance, and the covariance's trace.
struct PrincipalDirections {
    Array2<double> rows;  // k x p, one direction a row
    std::vector<double> variances;
    double trace = 0.0;
};

// The k leading principal directions of X about `mean`, orthonormal, by
// decreasing variance, each with its largest-magnitude entry positive.
// Directions past the data's rank are draws from `rng` made orthogonal to the
// ones before them, with a variance of 0.
PrincipalDirections principal_directions(MatrixView<double> X, const Array1<double>& mean, std::size_t k,
                                         SeededRng& rng);

}  // namespace velmoran
