/*
 * Computes linear-model scores, row dot products and weighted row sums over dense matrices, each
 * with an AVX2 build and a baseline build chosen per call by cpu_has_avx2. linear_scores picks a
 * kernel by X's layout. A row-major X goes through score_row_groups, which transposes W rows into
 * column vectors. Any other layout goes through panel_scores, which keeps running sums in out and
 * adds columns a few at a time. Every path puts one row in each vector lane and adds its terms in
 * ascending column order, while infinities are gathered in a lane mask and a bool and reported
 * together at the end.
 */
#include "core/linear/row_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

using lanes::load;
using lanes::splat;
using lanes::store;
using lanes::Vec;
using Lanes = Vec<4>::Lanes;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Rows scored together, column by column, when X's rows are not runs of memory.
constexpr std::size_t kPanelRows = 2048;

// Scalar counterpart of terms, used for rows that do not fill a vector: it flags an infinity and
// substitutes fill the same way, so a leftover row gets the score a lane would give it.
VELMORAN_KERNEL_BODY double term(double x, double fill, double weight, bool& infinite) {
    infinite |= std::fabs(x) == kInfinity;
    return (std::isnan(x) ? fill : x) * weight;
}

// Per-lane form of term: each lane whose |x| is infinite sets its bits in infinite, then NaN lanes
// take fill and the rest keep x, before one multiply by weight.
template <class V, class M>
VELMORAN_KERNEL_BODY V terms(V x, double fill, double weight, M& infinite) {
    // |x| by clearing the sign bit: one compare, which SSE2 also keeps in vectors.
    const M magnitude = M(x) & ~M(splat<V>(-0.0));
    infinite |= M(V(magnitude) == splat<V>(kInfinity));
    // x != x holds only for NaN, giving an all-ones lane that the next line uses as a bitwise
    // select.
    const M nan = M(x != x);
    return V((nan & M(splat<V>(fill))) | (~nan & M(x))) * splat<V>(weight);
}

// W rows' values in columns j..j+W−1 as W vectors, one per column.
VELMORAN_KERNEL_BODY void transpose(const Vec<2>::Lanes* rows, Vec<2>::Lanes* columns) {
    // columns[0] holds rows 0 and 1 at column j, and columns[1] holds them at column j+1.
    columns[0] = __builtin_shufflevector(rows[0], rows[1], 0, 2);
    columns[1] = __builtin_shufflevector(rows[0], rows[1], 1, 3);
}

// First round interleaves rows 0,1 and rows 2,3 (low holds their columns j and j+2, high j+1 and
// j+3); the second pairs halves, so columns[t] = (r0[t], r1[t], r2[t], r3[t]).
VELMORAN_KERNEL_BODY void transpose(const Vec<4>::Lanes* rows, Vec<4>::Lanes* columns) {
    const Lanes low01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const Lanes high01 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const Lanes low23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const Lanes high23 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    columns[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    columns[1] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    columns[2] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    columns[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// Rows i..i+W·G−1 of an X whose rows are runs of memory: G groups of W rows, so
// that G chains of additions run at once.
template <std::size_t W, std::size_t G>
VELMORAN_KERNEL_BODY void score_row_groups(MatrixView<double> X, std::size_t i, const LinearWeights& m,
                                           typename Vec<W>::Mask& infinite, double* out) {
    using V = typename Vec<W>::Lanes;
    const std::size_t d = X.cols;
    const double* r[W * G];
    // Only values within a row must be adjacent (col_stride 1); rows may be any row_stride apart.
    for (std::size_t k = 0; k < W * G; ++k) r[k] = X.data + std::ptrdiff_t(i + k) * X.row_stride;
    V s[G];
    for (std::size_t g = 0; g < G; ++g) s[g] = splat<V>(m.intercept);
    std::size_t j = 0;
    // Whole blocks of W columns, added in t order so each lane still adds column j before j+1.
    // With W=4, G=2 and d=10, this runs for j=0 and j=4, leaving columns 8 and 9 to the next loop.
    for (; j + W <= d; j += W) {
        for (std::size_t g = 0; g < G; ++g) {
            V rows[W], columns[W];
            for (std::size_t q = 0; q < W; ++q) rows[q] = load<V>(r[W * g + q] + j);
            transpose(rows, columns);
            for (std::size_t t = 0; t < W; ++t) s[g] += terms(columns[t], m.fill[j + t], m.weights[j + t], infinite);
        }
    }
    for (; j < d; ++j) {
        for (std::size_t g = 0; g < G; ++g) {
            V x;
            // Leftover columns are gathered lane by lane from the W rows.
            for (std::size_t q = 0; q < W; ++q) x[q] = r[W * g + q][j];
            s[g] += terms(x, m.fill[j], m.weights[j], infinite);
        }
    }
    // Group g's W scores go to out + W·g, matching rows i+W·g onward.
    for (std::size_t g = 0; g < G; ++g) store(out + W * g, s[g]);
}

// Reads through the general accessor X(i, j), for rows left after the vector groups.
VELMORAN_KERNEL_BODY double score_one(MatrixView<double> X, std::size_t i, const LinearWeights& m, bool& infinite) {
    double s = m.intercept;
    for (std::size_t j = 0; j < X.cols; ++j) s += term(X(i, j), m.fill[j], m.weights[j], infinite);
    return s;
}

template <class M>
VELMORAN_KERNEL_BODY bool any_lane(M mask) {
    bool any = false;
    // The lane count comes from the mask's size, so the same code serves W=2 and W=4.
    for (std::size_t k = 0; k < sizeof mask / sizeof mask[0]; ++k) any |= mask[k] != 0;
    return any;
}

template <std::size_t W>
VELMORAN_KERNEL_BODY bool row_major_scores(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& m,
                                           double* out) {
    typename Vec<W>::Mask infinite{};
    bool seen = false;
    std::size_t i = lo;
    // With W=4, lo=0 and hi=11, rows 0–7 take one call of 2W rows, and since 8+4 exceeds 11, rows
    // 8–10 go to score_one.
    for (; i + 2 * W <= hi; i += 2 * W) score_row_groups<W, 2>(X, i, m, infinite, out + (i - lo));
    for (; i + W <= hi; i += W) score_row_groups<W, 1>(X, i, m, infinite, out + (i - lo));
    for (; i < hi; ++i) out[i - lo] = score_one(X, i, m, seen);
    // Infinity from vector lanes and from scalar rows both count, and either one makes the whole
    // range report true.
    return seen || any_lane(infinite);
}

// Adds the terms of columns j..j+C−1 to the running sums s of a panel's rows,
// column after column for each row: C columns are read side by side, and each
// sum stays in a register across them.
template <std::size_t W, std::size_t C, bool Contiguous>
VELMORAN_KERNEL_BODY void add_panel_columns(MatrixView<double> X, std::size_t at, std::size_t rows, std::size_t j,
                                            const LinearWeights& m, double* s, typename Vec<W>::Mask& infinite,
                                            bool& seen) {
    using V = typename Vec<W>::Lanes;
    // Contiguous means row_stride is 1, so a column's rows are adjacent; otherwise lanes are
    // gathered one row_stride apart.
    const std::ptrdiff_t step = Contiguous ? 1 : X.row_stride;
    // rows=7 with W=4 gives whole=4, and rows 4–6 are finished by the scalar loop at the end.
    const std::size_t whole = rows - rows % W;
    const double* column[C];
    for (std::size_t c = 0; c < C; ++c) column[c] = &X(at, j + c);
    // Each sum is loaded and stored once for all C columns, which are added in c order, keeping
    // each row's column order.
    for (std::size_t r = 0; r < whole; r += W) {
        V sum = load<V>(s + r);
        for (std::size_t c = 0; c < C; ++c) {
            const double* x = column[c] + std::ptrdiff_t(r) * step;
            V v;
            if constexpr (Contiguous) {
                v = load<V>(x);
            } else {
                for (std::size_t q = 0; q < W; ++q) v[q] = x[std::ptrdiff_t(q) * step];
            }
            sum += terms(v, m.fill[j + c], m.weights[j + c], infinite);
        }
        store(s + r, sum);
    }
    // Leftover rows report infinity through seen, not the mask.
    for (std::size_t r = whole; r < rows; ++r)
        for (std::size_t c = 0; c < C; ++c)
            s[r] += term(column[c][std::ptrdiff_t(r) * step], m.fill[j + c], m.weights[j + c], seen);
}

// Any other layout: a panel of rows a few columns at a time, the running sums
// kept in `out`, so that a column-major X is read in long runs. Contiguous: the
// rows' values of a column are one run of memory.
template <std::size_t W, bool Contiguous>
VELMORAN_KERNEL_BODY bool panel_scores(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& m,
                                       double* out) {
    typename Vec<W>::Mask infinite{};
    bool seen = false;
    // hi−lo = 5000 gives panels of 2048, 2048 and 904 rows. The sums live in out itself, so each
    // panel first fills its stretch with the intercept.
    for (std::size_t at = lo; at < hi; at += kPanelRows) {
        const std::size_t rows = std::min(kPanelRows, hi - at);
        double* s = out + (at - lo);
        std::fill_n(s, rows, m.intercept);
        std::size_t j = 0;
        // With 10 columns, j=0 and j=4 use C=4, and columns 8 and 9 use C=1.
        for (; j + 4 <= X.cols; j += 4) add_panel_columns<W, 4, Contiguous>(X, at, rows, j, m, s, infinite, seen);
        for (; j < X.cols; ++j) add_panel_columns<W, 1, Contiguous>(X, at, rows, j, m, s, infinite, seen);
    }
    return seen || any_lane(infinite);
}

template <std::size_t W>
VELMORAN_KERNEL_BODY bool scores_body(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& m,
                                      double* out) {
    // col_stride is tested first, so a matrix whose two strides are both 1 takes the row-major
    // path.
    if (X.col_stride == 1) return row_major_scores<W>(X, lo, hi, m, out);
    if (X.row_stride == 1) return panel_scores<W, true>(X, lo, hi, m, out);
    return panel_scores<W, false>(X, lo, hi, m, out);
}

// Four doubles per vector.
VELMORAN_TARGET_AVX2 bool scores_avx2(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& m,
                                      double* out) {
    return scores_body<4>(X, lo, hi, m, out);
}

// Two doubles per vector.
bool scores_baseline(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& m, double* out) {
    return scores_body<2>(X, lo, hi, m, out);
}

// Four rows at a time, so that four chains of additions run at once.
VELMORAN_KERNEL_BODY void dot_rows_body(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* w,
                                        double* out) {
    // v skips w[0], which finish adds as the intercept.
    const std::size_t d = X.cols, whole = d - d % 4;
    const double* v = w + 1;
    // The tail columns go into lane 0 after the vector part, then the lanes are added as
    // ((s0+s1)+(s2+s3)).
    auto finish = [&](Lanes s, const double* x) {
        double s0 = s[0];
        for (std::size_t j = whole; j < d; ++j) s0 += x[j] * v[j];
        return w[0] + ((s0 + s[1]) + (s[2] + s[3]));
    };
    std::size_t i = lo;
    // Four rows share each load of v, and each row's lanes are built as in the single-row loop, so
    // a row's result does not depend on whether it fell in a group.
    for (; i + 4 <= hi; i += 4) {
        const double* x[4];
        Lanes s[4];
        for (std::size_t r = 0; r < 4; ++r) x[r] = X.data + std::ptrdiff_t(i + r) * X.row_stride, s[r] = Lanes{};
        for (std::size_t j = 0; j < whole; j += 4) {
            const Lanes vj = load<Lanes>(v + j);
            for (std::size_t r = 0; r < 4; ++r) s[r] += load<Lanes>(x[r] + j) * vj;
        }
        for (std::size_t r = 0; r < 4; ++r) out[i + r - lo] = finish(s[r], x[r]);
    }
    for (; i < hi; ++i) {
        const double* x = X.data + std::ptrdiff_t(i) * X.row_stride;
        Lanes s{};
        for (std::size_t j = 0; j < whole; j += 4) s += load<Lanes>(x + j) * load<Lanes>(v + j);
        out[i - lo] = finish(s, x);
    }
}

// Four rows per load and store of the sums, added in row order.
VELMORAN_KERNEL_BODY void add_weighted_rows_body(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* r,
                                                 double* sums) {
    const std::size_t d = X.cols, whole = d - d % 4;
    std::size_t i = lo;
    // For each block of four columns the sums are loaded once, the four rows are added in row
    // order, and the sums are stored, so each sums[j] gets the same additions as it would one row
    // at a time.
    for (; i + 4 <= hi; i += 4) {
        const double* x[4];
        for (std::size_t q = 0; q < 4; ++q) x[q] = X.data + std::ptrdiff_t(i + q) * X.row_stride;
        // r is indexed from lo, so f holds these four rows' factors.
        const double* f = r + (i - lo);
        for (std::size_t j = 0; j < whole; j += 4) {
            Lanes s = load<Lanes>(sums + j);
            for (std::size_t q = 0; q < 4; ++q) s += splat<Lanes>(f[q]) * load<Lanes>(x[q] + j);
            store(sums + j, s);
        }
        for (std::size_t j = whole; j < d; ++j)
            for (std::size_t q = 0; q < 4; ++q) sums[j] += f[q] * x[q][j];
    }
    for (; i < hi; ++i) {
        const double* x = X.data + std::ptrdiff_t(i) * X.row_stride;
        const double f = r[i - lo];
        for (std::size_t j = 0; j < whole; j += 4)
            store(sums + j, load<Lanes>(sums + j) + splat<Lanes>(f) * load<Lanes>(x + j));
        for (std::size_t j = whole; j < d; ++j) sums[j] += f * x[j];
    }
}

VELMORAN_TARGET_AVX2 void dot_rows_avx2(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* w,
                                        double* out) {
    dot_rows_body(X, lo, hi, w, out);
}

// Same body and the same four-lane vectors as the AVX2 build, so the grouping of the sums is the
// same on either processor.
void dot_rows_baseline(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* w, double* out) {
    dot_rows_body(X, lo, hi, w, out);
}

VELMORAN_TARGET_AVX2 void add_weighted_rows_avx2(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* r,
                                                 double* sums) {
    add_weighted_rows_body(X, lo, hi, r, sums);
}

void add_weighted_rows_baseline(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* r, double* sums) {
    add_weighted_rows_body(X, lo, hi, r, sums);
}

}  // namespace

// Each call checks cpu_has_avx2 and runs the AVX2 build when present.
void dot_rows(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* w, double* out) {
    if (cpu_has_avx2()) return dot_rows_avx2(X, lo, hi, w, out);
    dot_rows_baseline(X, lo, hi, w, out);
}

void add_weighted_rows(MatrixView<double> X, std::size_t lo, std::size_t hi, const double* r, double* sums) {
    if (cpu_has_avx2()) return add_weighted_rows_avx2(X, lo, hi, r, sums);
    add_weighted_rows_baseline(X, lo, hi, r, sums);
}

bool linear_scores(MatrixView<double> X, std::size_t lo, std::size_t hi, const LinearWeights& model, double* out) {
    if (cpu_has_avx2()) return scores_avx2(X, lo, hi, model, out);
    return scores_baseline(X, lo, hi, model, out);
}

}  // namespace velmoran
