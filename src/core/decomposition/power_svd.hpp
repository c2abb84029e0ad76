// Leading singular triplets by alternating power iteration with deflation.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/rng.hpp"

namespace velmoran {

struct SvdTriplets {
    Array2<double> U;       // m x r, column c the c-th left singular vector
    std::vector<double> s;  // r singular values
    Array2<double> Vt;      // r x n, row c the c-th right singular vector
};

// The first r = min(m, n, k) triplets of the m x n matrix A (row-major), each
// started from a random vector of `rng`. Never fails: once a singular value
// falls below 1e-12 the remaining triplets stay zero.
template <class Gen>
SvdTriplets power_svd(const Array2<double>& A, std::size_t k, Draws<Gen>& rng);

extern template SvdTriplets power_svd(const Array2<double>&, std::size_t, Draws<ThreadRng>&);
extern template SvdTriplets power_svd(const Array2<double>&, std::size_t, Draws<SeededRng>&);

}  // namespace velmoran
