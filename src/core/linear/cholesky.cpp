#include "core/linear/cholesky.hpp"

#include <cmath>

#include "core/base/fault.hpp"

namespace velmoran {

Result<Array2<double>> cholesky_decompose(const Array2<double>& A) {
    const std::size_t p = A.shape[0];
    check(A.shape[1] == p, "cholesky_decompose needs a square matrix");
    Array2<double> L({p, p}, 0.0);
    auto a = [&](std::size_t i, std::size_t j) { return A.data[i * p + j]; };
    auto l = [&](std::size_t i, std::size_t j) -> double& { return L.data[i * p + j]; };
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < j; ++k) s += l(i, k) * l(j, k);
            if (j == i) {
                const double v = a(i, i) - s;
                if (v <= 0.0) return fail("Matrix is not positive definite");
                l(i, i) = std::sqrt(v);
            } else {
                l(i, j) = (a(i, j) - s) / l(j, j);
            }
        }
    }
    return L;
}

Array2<double> cholesky_solve(const Array2<double>& L, const Array2<double>& B) {
    const std::size_t p = L.shape[0], m = B.shape[1];
    check(B.shape[0] == p, "cholesky_solve needs as many rows in B as in L");
    auto l = [&](std::size_t i, std::size_t j) { return L.data[i * p + j]; };
    Array2<double> Z({p, m}, 0.0);
    Array2<double> W({p, m}, 0.0);
    auto z = [&](std::size_t i, std::size_t c) -> double& { return Z.data[i * m + c]; };
    auto w = [&](std::size_t i, std::size_t c) -> double& { return W.data[i * m + c]; };
    for (std::size_t c = 0; c < m; ++c) {
        for (std::size_t j = 0; j < p; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < j; ++k) s += l(j, k) * z(k, c);
            z(j, c) = (B.data[j * m + c] - s) / l(j, j);
        }
        for (std::size_t j = p; j-- > 0;) {
            double s = 0.0;
            for (std::size_t k = j + 1; k < p; ++k) s += l(k, j) * w(k, c);
            w(j, c) = (z(j, c) - s) / l(j, j);
        }
    }
    return W;
}

}  // namespace velmoran
