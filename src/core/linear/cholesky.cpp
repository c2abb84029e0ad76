#include "core/linear/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/fault.hpp"

namespace velmoran {

// Each entry's sum s = Σ_{k<j} l(i,k)·l(j,k) is taken from 0 in ascending k, as
// the entry-by-entry loop takes it; but the sums are grown side by side: once
// column k of L is known, every pending sum gets its term k. A block of rows
// goes through the columns together, so each column is read once per block,
// and the inner loop runs over independent sums in contiguous memory instead
// of one sum's chain of additions. L's columns are kept contiguous for that.
Result<Array2<double>> cholesky_decompose(const Array2<double>& A) {
    constexpr std::size_t block_rows = 16;
    const std::size_t p = A.shape[0];
    check(A.shape[1] == p, "cholesky_decompose needs a square matrix");
    auto a = [&](std::size_t i, std::size_t j) { return A.data[i * p + j]; };
    std::vector<double> columns(p * p, 0.0);   // l(j, k) at columns[k·p + j]
    std::vector<double> sums(block_rows * p);  // row r's sums at sums[(r - first)·p + j]
    for (std::size_t first = 0; first < p; first += block_rows) {
        const std::size_t last = std::min(p, first + block_rows);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t k = 0; k < last; ++k) {
            double* column = columns.data() + k * p;
            if (k >= first) {  // row k's own sum is complete: its pivot
                const double v = a(k, k) - sums[(k - first) * p + k];
                if (v <= 0.0) return fail("Matrix is not positive definite");
                column[k] = std::sqrt(v);
            }
            // Rows in ascending order: row r's term needs l(j, k) for j <= r.
            for (std::size_t r = std::max(first, k + 1); r < last; ++r) {
                double* s = sums.data() + (r - first) * p;
                const double lrk = (a(r, k) - s[k]) / column[k];
                column[r] = lrk;
                for (std::size_t j = k + 1; j <= r; ++j) s[j] += lrk * column[j];
            }
        }
    }
    Array2<double> L({p, p}, 0.0);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t k = 0; k <= i; ++k) L.data[i * p + k] = columns[k * p + i];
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
