#include "core/decomposition/projection.hpp"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/validate.hpp"
#include "core/base/vector_lanes.hpp"
#include "core/decomposition/dense.hpp"

namespace velmoran {
namespace {

using Eigen::Index;
using GebpTraits = Eigen::internal::gebp_traits<double, double>;

// The orders below are those of Eigen's kernels for two-lane (SSE2) packets.
static_assert(Eigen::internal::packet_traits<double>::size == 2);

// How Eigen's general product splits an M x K by K x N product, M rows in its
// kernel's left operand, N columns (our rows) and K terms in each element's sum:
// each element is the sum, block of depth after block, of that block's terms
// added from zero. The terms of a block go one after the other, except in the
// rows that the kernel runs one packet at a time against columns in groups of
// four: there, over the largest multiple of 8 of the block's terms, even and odd
// terms are summed apart and then added, before the rest of the terms follow.
// Products that Eigen hands to its matrix-vector or coefficient-wise code
// instead are not general; they go through Eigen itself.
struct ProductOrder {
    Index depth_block, row_block, column_block;
    bool general;

    ProductOrder(Index M, Index K, Index N) : depth_block(K), row_block(M), column_block(N) {
        general = M > 1 && N > 1 && M + K + N >= EIGEN_GEMM_TO_COEFFBASED_THRESHOLD;
        Eigen::internal::computeProductBlockingSizes<double, double, 1>(depth_block, row_block, column_block, Index(1));
        row_block = std::min(M, row_block);
        column_block = std::min(N, column_block);
    }

    bool split_row(Index m, Index M) const {
        constexpr Index P = GebpTraits::LhsProgress, mr = GebpTraits::mr;
        const Index start = m / row_block * row_block, rows = std::min(row_block, M - start), local = m - start;
        const Index mc3 = mr >= 3 * P ? rows / (3 * P) * (3 * P) : 0;
        const Index mc2 = mr >= 2 * P ? mc3 + (rows - mc3) / (2 * P) * (2 * P) : 0;
        const Index mc1 = mr >= P ? mc2 + (rows - mc2) / P * P : 0;
        return local >= mc2 && local < mc1;
    }
};

// One depth block's sum of term(d0 + t) for t in [0, len), in the order above.
template <class V, class T>
VELMORAN_KERNEL_BODY V block_sum(std::size_t d0, std::size_t len, bool split, V zero, T term) {
    V s = zero;
    std::size_t t = 0;
    if (split) {
        V even = zero, odd = zero;
        for (const std::size_t whole = len & ~std::size_t(7); t < whole; t += 2) {
            even += term(d0 + t);
            odd += term(d0 + t + 1);
        }
        s = even + odd;
    }
    for (; t < len; ++t) s += term(d0 + t);
    return s;
}

template <class V, class T>
VELMORAN_KERNEL_BODY V ordered_sum(const ProductOrder& order, std::size_t depth, bool split, V zero, T term) {
    const std::size_t kc = std::size_t(order.depth_block);
    V total = zero;
    for (std::size_t d0 = 0; d0 < depth; d0 += kc) total += block_sum(d0, std::min(kc, depth - d0), split, zero, term);
    return total;
}

using lanes::load;
using lanes::splat;
using lanes::store;
using lanes::Vec;

// The columns of the product by blocks, each block's whole groups of four first:
// group(first column, end of the groups, end of the block).
template <class F>
VELMORAN_KERNEL_BODY void for_column_blocks(const ProductOrder& order, std::size_t n, F&& block) {
    const std::size_t nc = std::size_t(order.column_block);
    for (std::size_t c0 = 0; c0 < n; c0 += nc) {
        const std::size_t len = std::min(nc, n - c0);
        block(c0, c0 + len / 4 * 4, c0 + len);
    }
}

// Lambdas in the kernels below are inlined too, so that they are built for the
// vector unit of the variant that calls them.

// The sums of components [e, e + B), all split or all not, for G groups of W
// rows whose centred values lie column after column in c; B·G chains of
// additions run at once.
template <class V, std::size_t W, std::size_t G, std::size_t B>
VELMORAN_KERNEL_BODY void project_components(const ProductOrder& order, const double* c, const double* w, std::size_t p,
                                             std::size_t k, std::size_t e, bool split, double* out) {
    V total[B][G] = {};
    const std::size_t kc = std::size_t(order.depth_block);
    for (std::size_t d0 = 0; d0 < p; d0 += kc) {
        const std::size_t len = std::min(kc, p - d0);
        V s[B][G] = {};
        auto add = [&](V(&acc)[B][G], std::size_t q) __attribute__((always_inline)) {
            V x[G];
            for (std::size_t g = 0; g < G; ++g) x[g] = load<V>(c + (q * G + g) * W);
            for (std::size_t b = 0; b < B; ++b) {
                const V weight = splat<V>(w[(e + b) * p + q]);
                for (std::size_t g = 0; g < G; ++g) acc[b][g] += x[g] * weight;
            }
        };
        std::size_t t = 0;
        if (split) {
            V odd[B][G] = {};
            for (const std::size_t whole = len & ~std::size_t(7); t < whole; t += 2) {
                add(s, d0 + t);
                add(odd, d0 + t + 1);
            }
            for (std::size_t b = 0; b < B; ++b)
                for (std::size_t g = 0; g < G; ++g) s[b][g] += odd[b][g];
        }
        for (; t < len; ++t) add(s, d0 + t);
        for (std::size_t b = 0; b < B; ++b)
            for (std::size_t g = 0; g < G; ++g) total[b][g] += s[b][g];
    }
    for (std::size_t b = 0; b < B; ++b)
        for (std::size_t g = 0; g < G; ++g)
            for (std::size_t l = 0; l < W; ++l) out[(g * W + l) * k + e + b] = total[b][g][l];
}

// G·W rows side by side: their centred values column after column, then the
// components' sums, up to four components at once.
template <class V, std::size_t W, std::size_t G>
VELMORAN_KERNEL_BODY void project_rows_at(MatrixView<double> X, std::size_t at, const ProductOrder& order,
                                          const Array2<double>& Wt, const std::vector<char>& split, const double* mean,
                                          double* centred, typename Vec<W>::Mask& finite, double* out) {
    const std::size_t k = Wt.shape[0], p = Wt.shape[1];
    using M = typename Vec<W>::Mask;
    const double* rows[G * W];
    for (std::size_t l = 0; l < G * W; ++l) rows[l] = &X(at + l, 0);
    for (std::size_t q = 0; q < p; ++q)
        for (std::size_t g = 0; g < G; ++g) {
            V x;
            for (std::size_t l = 0; l < W; ++l) x[l] = rows[g * W + l][std::ptrdiff_t(q) * X.col_stride];
            // |x| by clearing the sign bit; false in a lane for NaN and infinity.
            finite &= M(V(M(x) & ~M(splat<V>(-0.0))) <= splat<V>(DBL_MAX));
            store(centred + (q * G + g) * W, x - splat<V>(mean[q]));
        }
    for (std::size_t e = 0; e < k;) {
        std::size_t B = 1;
        while (B < 4 && e + B < k && split[e + B] == split[e]) ++B;
        const double* w = Wt.data.data();
        switch (B) {
            case 4:
                project_components<V, W, G, 4>(order, centred, w, p, k, e, split[e], out);
                break;
            case 3:
                project_components<V, W, G, 3>(order, centred, w, p, k, e, split[e], out);
                break;
            case 2:
                project_components<V, W, G, 2>(order, centred, w, p, k, e, split[e], out);
                break;
            default:
                project_components<V, W, G, 1>(order, centred, w, p, k, e, split[e], out);
        }
        e += B;
    }
}

template <std::size_t W>
VELMORAN_KERNEL_BODY bool project_body(MatrixView<double> X, std::size_t first, std::size_t count,
                                       const Array2<double>& Wt, const double* mean, double* out) {
    using V = typename Vec<W>::Lanes;
    using M = typename Vec<W>::Mask;
    constexpr std::size_t G = 8 / W;
    const std::size_t k = Wt.shape[0], p = Wt.shape[1];
    const ProductOrder order{Index(k), Index(p), Index(count)};
    std::vector<char> split(k);
    for (std::size_t e = 0; e < k; ++e) split[e] = order.split_row(Index(e), Index(k));
    std::vector<double> centred(p * G * W);
    M finite = ~M{};
    bool tail_finite = true;
    for_column_blocks(
        order, count, [&](std::size_t c0, std::size_t groups_end, std::size_t end) __attribute__((always_inline)) {
            std::size_t r = c0;
            for (; r + G * W <= groups_end; r += G * W)
                project_rows_at<V, W, G>(X, first + r, order, Wt, split, mean, centred.data(), finite, out + r * k);
            for (; r < groups_end; r += W)
                project_rows_at<V, W, 1>(X, first + r, order, Wt, split, mean, centred.data(), finite, out + r * k);
            for (; r < end; ++r) {
                tail_finite &= all_finite(X.row(first + r));
                for (std::size_t e = 0; e < k; ++e) {
                    const double* we = Wt.data.data() + e * p;
                    out[r * k + e] = ordered_sum(
                        order, p, false, 0.0, [&](std::size_t q) __attribute__((always_inline)) {
                            return (X(first + r, q) - mean[q]) * we[q];
                        });
                }
            }
        });
    for (std::size_t l = 0; l < W; ++l) tail_finite &= finite[l] != 0;
    return tail_finite;
}

// One row at a time, W features per lane group, four groups at once; the
// features whose sums Eigen splits are done again in that order.
template <std::size_t W>
VELMORAN_KERNEL_BODY void reconstruct_body(MatrixView<double> Z, std::size_t first, std::size_t count,
                                           const Array2<double>& Wt, const double* mean, double* out) {
    using V = typename Vec<W>::Lanes;
    const std::size_t k = Wt.shape[0], p = Wt.shape[1];
    const double* w = Wt.data.data();
    const ProductOrder order{Index(p), Index(k), Index(count)};
    std::vector<std::size_t> split;
    for (std::size_t f = 0; f < p; ++f)
        if (order.split_row(Index(f), Index(p))) split.push_back(f);
    const std::size_t kc = std::size_t(order.depth_block);
    std::vector<double> z(k);
    for_column_blocks(
        order, count, [&](std::size_t c0, std::size_t groups_end, std::size_t end) __attribute__((always_inline)) {
            for (std::size_t r = c0; r < end; ++r) {
                for (std::size_t e = 0; e < k; ++e) z[e] = Z(first + r, e);
                double* o = out + r * p;
                std::size_t f = 0;
                for (; f + 4 * W <= p; f += 4 * W) {
                    V total[4] = {};
                    for (std::size_t d0 = 0; d0 < k; d0 += kc) {
                        V s[4] = {};
                        for (std::size_t e = d0, stop = std::min(k, d0 + kc); e < stop; ++e) {
                            const V ze = splat<V>(z[e]);
                            for (std::size_t b = 0; b < 4; ++b) s[b] += ze * load<V>(w + e * p + f + b * W);
                        }
                        for (std::size_t b = 0; b < 4; ++b) total[b] += s[b];
                    }
                    for (std::size_t b = 0; b < 4; ++b) store(o + f + b * W, total[b] + load<V>(mean + f + b * W));
                }
                for (; f + W <= p; f += W) {
                    const V total = ordered_sum(
                        order, k, false, V{}, [&](std::size_t e) __attribute__((always_inline)) {
                            return splat<V>(z[e]) * load<V>(w + e * p + f);
                        });
                    store(o + f, total + load<V>(mean + f));
                }
                for (; f < p; ++f)
                    o[f] = ordered_sum(
                               order, k, false,
                               0.0, [&](std::size_t e) __attribute__((always_inline)) { return z[e] * w[e * p + f]; }) +
                           mean[f];
                if (r < groups_end)
                    for (const std::size_t g : split)
                        o[g] = ordered_sum(
                                   order, k, true, 0.0,
                                   [&](std::size_t e) __attribute__((always_inline)) { return z[e] * w[e * p + g]; }) +
                               mean[g];
            }
        });
}

VELMORAN_TARGET_AVX2 bool project_avx2(MatrixView<double> X, std::size_t first, std::size_t count,
                                       const Array2<double>& W, const double* mean, double* out) {
    return project_body<4>(X, first, count, W, mean, out);
}

bool project_baseline(MatrixView<double> X, std::size_t first, std::size_t count, const Array2<double>& W,
                      const double* mean, double* out) {
    return project_body<2>(X, first, count, W, mean, out);
}

VELMORAN_TARGET_AVX2 void reconstruct_avx2(MatrixView<double> Z, std::size_t first, std::size_t count,
                                           const Array2<double>& W, const double* mean, double* out) {
    reconstruct_body<4>(Z, first, count, W, mean, out);
}

void reconstruct_baseline(MatrixView<double> Z, std::size_t first, std::size_t count, const Array2<double>& W,
                          const double* mean, double* out) {
    reconstruct_body<2>(Z, first, count, W, mean, out);
}

bool wide(KernelWidth width) { return width == KernelWidth::widest && cpu_has_avx2(); }

// The block's rows in row-major order, as Eigen reads them.
dense::RowMatrix block_rows(MatrixView<double> V, std::size_t first, std::size_t count) {
    dense::RowMatrix rows(Index(count), Index(V.cols));
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < V.cols; ++j) rows(Index(i), Index(j)) = V(first + i, j);
    return rows;
}

Eigen::Map<const Eigen::RowVectorXd> mean_row(const double* mean, std::size_t p) { return {mean, Index(p)}; }

}  // namespace

bool project_rows(MatrixView<double> X, std::size_t first, std::size_t count, const Array2<double>& W,
                  const double* mean, double* out, KernelWidth width) {
    const std::size_t k = W.shape[0], p = W.shape[1];
    if (!ProductOrder(Index(k), Index(p), Index(count)).general) {
        const dense::RowMatrix centred = block_rows(X, first, count).rowwise() - mean_row(mean, p);
        dense::RowMap(out, Index(count), Index(k)).middleRows(0, Index(count)).noalias() =
            centred * dense::map(W).transpose();
        return all_finite(MatrixView<double>{&X(first, 0), count, X.cols, X.row_stride, X.col_stride});
    }
    if (wide(width)) return project_avx2(X, first, count, W, mean, out);
    return project_baseline(X, first, count, W, mean, out);
}

void reconstruct_rows(MatrixView<double> Z, std::size_t first, std::size_t count, const Array2<double>& W,
                      const double* mean, double* out, KernelWidth width) {
    const std::size_t k = W.shape[0], p = W.shape[1];
    if (!ProductOrder(Index(p), Index(k), Index(count)).general) {
        const dense::RowMatrix rows = block_rows(Z, first, count);
        auto result = dense::RowMap(out, Index(count), Index(p)).middleRows(0, Index(count));
        result.noalias() =
            dense::ConstRowMap(rows.data(), Index(count), Index(k)).middleRows(0, Index(count)) * dense::map(W);
        result.rowwise() += mean_row(mean, p);
        return;
    }
    if (wide(width)) return reconstruct_avx2(Z, first, count, W, mean, out);
    reconstruct_baseline(Z, first, count, W, mean, out);
}

}  // namespace velmoran
