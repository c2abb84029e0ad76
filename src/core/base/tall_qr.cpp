#include "core/base/tall_qr.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/block_reduce.hpp"
#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

// Lanes of the widest variant: rows are padded by this many columns less one, so
// a vector that starts at any column of the row ends inside it.
constexpr std::size_t kMaxLanes = 8;
// Vectors of columns that one pass over a chunk's rows keeps in registers, with
// their multipliers and sums: sixteen registers hold two sets of six.
constexpr std::size_t kGroup = 6;
// Values per chunk of rows folded at once, about 16 KB: the chunk stays in the
// core's own cache through the passes of all its reflections.
constexpr std::size_t kChunkValues = 2048;

// The layout the fold works on: R (width rows) and a chunk of rows A, each row
// `stride` values apart, zero past `width`.
struct Rows {
    std::size_t width, stride;
};

// u[k, k + N·W) = Σᵢ A[i][j]·A[i][k...], i ascending: column j's products with the
// columns from k on.
template <class V, std::size_t N>
VELMORAN_KERNEL_BODY void products_body(const double* A, std::size_t rows, std::size_t stride, std::size_t j,
                                        std::size_t k, double* u) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V sums[N] = {};
    for (std::size_t i = 0; i < rows; ++i) {
        const double* row = A + i * stride;
        const V x = lanes::splat<V>(row[j]);
        for (std::size_t s = 0; s < N; ++s) sums[s] += x * lanes::load<V>(row + k + s * W);
    }
    for (std::size_t s = 0; s < N; ++s) lanes::store(u + k + s * W, sums[s]);
}

// A[i][k...] += A[i][j]·g[k...] over the N vectors from column k, and at once the
// next column's products u[k...] = Σᵢ A[i][j + 1]·A[i][k...] of the new rows. The
// group that holds column j + 1 (`first`) writes its new values to y, the others
// read them there.
template <class V, std::size_t N, bool First>
VELMORAN_KERNEL_BODY void reflect_body(double* A, double* y, std::size_t rows, std::size_t stride, std::size_t j,
                                       std::size_t k, const double* g, double* u) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V factors[N], sums[N] = {};
    for (std::size_t s = 0; s < N; ++s) factors[s] = lanes::load<V>(g + k + s * W);
    for (std::size_t i = 0; i < rows; ++i) {
        double* row = A + i * stride;
        const V x = lanes::splat<V>(row[j]);
        V next[N];
        for (std::size_t s = 0; s < N; ++s) {
            next[s] = lanes::load<V>(row + k + s * W) + x * factors[s];
            lanes::store(row + k + s * W, next[s]);
        }
        if constexpr (First) y[i] = next[0][0];
        const V head = lanes::splat<V>(y[i]);
        for (std::size_t s = 0; s < N; ++s) sums[s] += head * next[s];
    }
    for (std::size_t s = 0; s < N; ++s) lanes::store(u + k + s * W, sums[s]);
}

// One of the bodies above over columns [k, width) in groups of kGroup vectors, the
// last group of 1 to kGroup chosen at run time.
template <class V, bool Reflect, std::size_t... N>
VELMORAN_KERNEL_BODY void columns_from(double* A, double* y, std::size_t rows, Rows shape, std::size_t j, std::size_t k,
                                       const double* g, double* u, std::index_sequence<N...>) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    std::size_t left = (shape.width - k + W - 1) / W;
    for (bool first = true; left > 0; first = false) {
        const std::size_t n = std::min(left, kGroup);
        if constexpr (Reflect) {
            if (first)
                ((n == N + 1 ? reflect_body<V, N + 1, true>(A, y, rows, shape.stride, j, k, g, u) : void()), ...);
            else ((n == N + 1 ? reflect_body<V, N + 1, false>(A, y, rows, shape.stride, j, k, g, u) : void()), ...);
        } else {
            ((n == N + 1 ? products_body<V, N + 1>(A, rows, shape.stride, j, k, u) : void()), ...);
        }
        left -= n;
        k += n * W;
    }
}

// R ← the R of [R; A] (Householder reflections, one a column, each taking R's row j
// as its head and column j of A as its tail), so RᵀR grows by AᵀA. R is upper
// triangular; A is overwritten; u, g and y are scratch of `stride`, `stride` and
// `rows` values. With x column j of A, h = R[j][j], β = ∓‖(h, x)‖, the reflection's
// vector (1, x/(h − β)) and τ = (β − h)/β, column k takes d = R[j][k] + x·A[k]/(h − β):
// R[j][k] −= τ·d and A[k] += x·d/β. Every lane adds its rows in the same order, so
// the bits do not depend on the lanes' width.
template <class V>
VELMORAN_KERNEL_BODY void fold_body(double* R, double* A, double* u, double* g, double* y, std::size_t rows,
                                    Rows shape) {
    constexpr auto groups = std::make_index_sequence<kGroup>{};
    columns_from<V, false>(A, y, rows, shape, 0, 0, g, u, groups);
    for (std::size_t j = 0; j < shape.width; ++j) {
        double* Rj = R + j * shape.stride;
        const bool last = j + 1 == shape.width;
        if (u[j] <= std::numeric_limits<double>::min()) {  // nothing below the head to reflect
            if (!last) columns_from<V, false>(A, y, rows, shape, j + 1, j + 1, g, u, groups);
            continue;
        }
        const double head = Rj[j], norm = std::sqrt(head * head + u[j]);
        const double beta = head >= 0.0 ? -norm : norm, scale = 1.0 / (head - beta), tau = (beta - head) / beta;
        Rj[j] = beta;
        if (last) break;
        for (std::size_t k = j + 1; k < shape.width; ++k) {
            const double d = Rj[k] + scale * u[k];
            Rj[k] -= tau * d;
            g[k] = d / beta;
        }
        columns_from<V, true>(A, y, rows, shape, j, j + 1, g, u, groups);
    }
}

VELMORAN_TARGET_AVX512 void fold_avx512(double* R, double* A, double* u, double* g, double* y, std::size_t rows,
                                        const Rows& shape) {
    fold_body<lanes::Vec<8>::Lanes>(R, A, u, g, y, rows, shape);
}
VELMORAN_TARGET_AVX2 void fold_avx2(double* R, double* A, double* u, double* g, double* y, std::size_t rows,
                                    const Rows& shape) {
    fold_body<lanes::Vec<4>::Lanes>(R, A, u, g, y, rows, shape);
}
void fold_baseline(double* R, double* A, double* u, double* g, double* y, std::size_t rows, const Rows& shape) {
    fold_body<lanes::Vec<2>::Lanes>(R, A, u, g, y, rows, shape);
}

// The fold's scratch, kept through a block's chunks.
struct FoldScratch {
    std::vector<double> u, g, y;
    FoldScratch(const Rows& shape, std::size_t rows) : u(shape.stride, 0.0), g(shape.stride, 0.0), y(rows) {}
};

// Folds `rows` rows of A into R (see fold_body), at most as many as `scratch` was made for.
void fold_rows(double* R, double* A, std::size_t rows, const Rows& shape, FoldScratch& scratch) {
    double *u = scratch.u.data(), *g = scratch.g.data(), *y = scratch.y.data();
    if (cpu_has_avx512f()) return fold_avx512(R, A, u, g, y, rows, shape);
    if (cpu_has_avx2()) return fold_avx2(R, A, u, g, y, rows, shape);
    fold_baseline(R, A, u, g, y, rows, shape);
}

// R of the rows [lo, hi), folded in chunks: zero where fewer rows hold no more.
std::vector<double> block_factor(std::size_t lo, std::size_t hi, Rows shape, RowWriter write_rows) {
    const std::size_t chunk = std::max<std::size_t>(16, kChunkValues / shape.stride);
    std::vector<double> R(shape.width * shape.stride, 0.0), A(chunk * shape.stride);
    FoldScratch scratch(shape, chunk);
    for (std::size_t first = lo; first < hi; first += chunk) {
        const std::size_t rows = std::min(chunk, hi - first);
        write_rows(first, first + rows, A.data());
        // From `width` values a row to `stride`, last row first.
        for (std::size_t i = rows; i-- > 0;) {
            double* row = A.data() + i * shape.stride;
            std::memmove(row, A.data() + i * shape.width, shape.width * sizeof(double));
            std::fill(row + shape.width, row + shape.stride, 0.0);
        }
        fold_rows(R.data(), A.data(), rows, shape, scratch);
    }
    // A QR factor of m rows has m rows; the fold leaves rounding below them.
    if (hi - lo < shape.width) std::fill(R.begin() + std::ptrdiff_t((hi - lo) * shape.stride), R.end(), 0.0);
    return R;
}

}  // namespace

std::size_t tall_qr_block_rows(std::size_t rows, std::size_t width) {
    if (rows < 1000) return std::max<std::size_t>(rows, 1);
    return std::max({std::size_t{512}, 8 * width, (rows + 63) / 64});
}

Eigen::MatrixXd tall_qr_factor(std::size_t rows, std::size_t width, std::size_t block_rows, RowWriter write_rows) {
    const Rows shape{width, width + kMaxLanes - 1};
    const std::size_t blocks = block_count(std::max<std::size_t>(rows, 1), block_rows);
    std::vector<std::vector<double>> factors(blocks);
    parallel_for_each(0, blocks, [&](std::size_t k) {
        const std::size_t lo = std::min(rows, k * block_rows), hi = std::min(rows, lo + block_rows);
        factors[k] = block_factor(lo, hi, shape, write_rows);
    });
    for (std::size_t step = 1; step < blocks; step *= 2)
        parallel_for_each(0, (blocks + 2 * step - 1) / (2 * step), [&](std::size_t g) {
            const std::size_t k = 2 * step * g;
            if (k + step >= blocks) return;
            FoldScratch scratch(shape, width);
            fold_rows(factors[k].data(), factors[k + step].data(), width, shape, scratch);
        });
    const auto w = Eigen::Index(width), stride = Eigen::Index(shape.stride);
    return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>, 0,
                      Eigen::OuterStride<>>(factors[0].data(), w, w, Eigen::OuterStride<>(stride));
}

}  // namespace velmoran
