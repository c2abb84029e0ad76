#include "core/linear/cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

// Every entry's sum s = Σ_{k<j} l(i,k)·l(j,k) is taken from 0 in ascending k, each
// product and each addition rounded on its own, as the entry-by-entry loop takes
// it: the factor has the same bits on every pool and vector unit. The columns are
// done a panel at a time (left-looking). The terms of the columns before the
// panel come from a register-tiled kernel, independent row by row; the terms
// inside the panel follow as each of its columns is found.
constexpr std::size_t panel = 64;
constexpr std::size_t tile_rows = 4;

// The factor as it grows: l(i,k) row-major in L, and again in `columns`, panel by
// panel, where the entries of a panel's rows j for one k are side by side (the
// last panel padded with zeros), so the kernel reads a panel as one sweep.
struct Factor {
    std::size_t p;
    double* rows;     // l(i, k) at rows[i·p + k]
    double* columns;  // l(j, k) at columns[(j / panel)·p·panel + k·panel + j % panel]
    double* sums;     // row i's sums for the panel's rows j at sums[(i - first)·panel + j - first]

    // l(first + c, k) at [c] for the panel starting at `first`.
    double* panel_column(std::size_t first, std::size_t k) const { return columns + first * p + k * panel; }
};

// sums[r][j] = Σ_{k<first} l(i0+r, k)·l(first+j, k), k ascending, for `count` rows
// and the panel's columns, N·W at a time.
template <class V, std::size_t count, std::size_t N>
VELMORAN_KERNEL_BODY void earlier_terms_body(const Factor& f, std::size_t first, std::size_t i0) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    static_assert(panel % (N * W) == 0);
    for (std::size_t j0 = 0; j0 < panel; j0 += N * W) {
        V sums[count][N] = {};
        const double* column = f.panel_column(first, 0) + j0;
        for (std::size_t k = 0; k < first; ++k, column += panel) {
            V v[N];
            for (std::size_t n = 0; n < N; ++n) v[n] = lanes::load<V>(column + n * W);
            for (std::size_t r = 0; r < count; ++r) {
                const V lik = lanes::splat<V>(f.rows[(i0 + r) * f.p + k]);
                for (std::size_t n = 0; n < N; ++n) sums[r][n] += lik * v[n];
            }
        }
        for (std::size_t r = 0; r < count; ++r)
            for (std::size_t n = 0; n < N; ++n)
                lanes::store(f.sums + (i0 + r - first) * panel + j0 + n * W, sums[r][n]);
    }
}

template <std::size_t count>
VELMORAN_TARGET_AVX512 void earlier_terms_avx512(const Factor& f, std::size_t first, std::size_t i0) {
    earlier_terms_body<lanes::Vec<8>::Lanes, count, 2>(f, first, i0);
}
template <std::size_t count>
VELMORAN_TARGET_AVX2 void earlier_terms_avx2(const Factor& f, std::size_t first, std::size_t i0) {
    earlier_terms_body<lanes::Vec<4>::Lanes, count, 2>(f, first, i0);
}
template <std::size_t count>
void earlier_terms_baseline(const Factor& f, std::size_t first, std::size_t i0) {
    earlier_terms_body<lanes::Vec<2>::Lanes, count, 2>(f, first, i0);
}

template <std::size_t count>
void earlier_terms(const Factor& f, std::size_t first, std::size_t i0) {
    if (cpu_has_avx512f()) return earlier_terms_avx512<count>(f, first, i0);
    if (cpu_has_avx2()) return earlier_terms_avx2<count>(f, first, i0);
    earlier_terms_baseline<count>(f, first, i0);
}

// Row i's entries in the panel [first, last): each from its sum of earlier terms,
// adding its terms inside the panel as their columns become known. Row i inside
// the panel ends with its pivot, which is false when it is 0 or below.
bool finish_row(const Factor& f, const Array2<double>& A, std::size_t first, std::size_t last, std::size_t i) {
    double* s = f.sums + (i - first) * panel;  // s[j - first] for j in the panel
    const double* a = A.data.data() + i * f.p;
    const std::size_t end = std::min(last, i + 1);
    const std::size_t own = i / panel * panel;  // the panel holding row i's entries in `columns`
    for (std::size_t k = first; k < std::min(last, i); ++k) {
        const double* column = f.panel_column(first, k) - first;  // l(j, k) at [j]
        const double lik = (a[k] - s[k - first]) / column[k];
        f.rows[i * f.p + k] = lik;
        f.panel_column(own, k)[i - own] = lik;
        for (std::size_t j = k + 1; j < end; ++j) s[j - first] += lik * column[j];
    }
    if (i >= last) return true;
    const double v = a[i] - s[i - first];
    if (v <= 0.0) return false;
    f.rows[i * f.p + i] = f.panel_column(first, i)[i - first] = std::sqrt(v);
    return true;
}

// Small factors run on the calling thread: a loop on the pool costs more than their work.
template <class Body>
void rows_on_pool(std::size_t begin, std::size_t end, std::size_t p, Body&& body) {
    if (p < 2 * panel) body(begin, end);
    else parallel_for(begin, end, body);
}

}  // namespace

Result<Array2<double>> cholesky_decompose(const Array2<double>& A) {
    const std::size_t p = A.shape[0];
    check(A.shape[1] == p, "cholesky_decompose needs a square matrix");
    const std::size_t padded = (p + panel - 1) / panel * panel;
    Array2<double> L({p, p}, 0.0);
    std::vector<double> columns(padded * p, 0.0), sums(p * panel, 0.0);
    const Factor f{p, L.data.data(), columns.data(), sums.data()};
    for (std::size_t first = 0; first < p; first += panel) {
        const std::size_t last = std::min(p, first + panel);
        const std::size_t groups = (p - first) / tile_rows;
        rows_on_pool(0, groups + 1, p, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t g = lo; g < hi; ++g) {
                const std::size_t i0 = first + g * tile_rows;
                if (g < groups) earlier_terms<tile_rows>(f, first, i0);
                else
                    for (std::size_t i = i0; i < p; ++i) earlier_terms<1>(f, first, i);
            }
        });
        for (std::size_t i = first; i < last; ++i)
            if (!finish_row(f, A, first, last, i)) return fail("Matrix is not positive definite");
        rows_on_pool(last, p, p, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) finish_row(f, A, first, last, i);
        });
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
