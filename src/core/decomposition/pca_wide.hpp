// PCA of data with fewer rows than columns, in the space of the rows: the n x n
// Gram matrix of the centred rows has the covariance's nonzero eigenvalues, and
// each of its eigenvectors u gives a component Xcᵀu once normalised, so nothing
// of size p x p is formed.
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

// The k leading principal directions of X (n < p) about `mean`, orthonormal, by
// decreasing variance, each with its largest-magnitude entry positive. Directions past the data's rank are draws
// from `rng` made orthogonal to the ones before them.
PrincipalDirections wide_components(MatrixView<double> X, const Array1<double>& mean, std::size_t k, SeededRng& rng);

}  // namespace velmoran
