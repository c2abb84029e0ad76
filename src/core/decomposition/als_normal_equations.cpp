#include "core/decomposition/als_normal_equations.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran::als {

namespace {

constexpr double kTinyPivot = 1e-12;

// The kernels are written for a vector V of doubles, as wide as the variant's registers.
template <class V>
constexpr std::size_t kWidth = sizeof(V) / sizeof(double);

struct Observations {
    const double* fixed;  // factor rows of padded_width(f) values
    const std::size_t* index;
    const double* rating;
    std::size_t count;
};

// The system A (column-major, `column` values a column), its right-hand side b
// (`column` values) and the multipliers of two elimination steps (2·`column`).
// Vectors run from any row into the slack past f (kRowLanes rows, the widest
// vector), whose values never reach a row below f.
struct System {
    std::size_t f, width, column;
    double* A;
    double* b;
    double* m;
};

// A[a][c] = A[c][a] = Σᵢ vᵢ[a]·vᵢ[c] for a in [a0, a0 + panel), c in [c0, c0 + strips·width),
// c >= a, both below f: each in its own lane, summed from +0.0 in the order of i.
template <class V, std::size_t panel, std::size_t strips>
VELMORAN_KERNEL_BODY void gram_block(Observations o, System s, std::size_t a0, std::size_t c0) {
    constexpr std::size_t W = kWidth<V>;
    V acc[panel][strips] = {};
    for (std::size_t i = 0; i < o.count; ++i) {
        const double* v = o.fixed + o.index[i] * s.width;
        V w[strips];
        for (std::size_t t = 0; t < strips; ++t) w[t] = lanes::load<V>(v + c0 + t * W);
        for (std::size_t r = 0; r < panel; ++r) {
            const double x = v[a0 + r];  // zero padding past f, never stored
            for (std::size_t t = 0; t < strips; ++t) acc[r][t] += x * w[t];
        }
    }
    for (std::size_t a = a0; a < std::min(s.f, a0 + panel); ++a) {
        double sums[strips * W];
        std::memcpy(sums, acc[a - a0], sizeof sums);
        for (std::size_t c = std::max(a, c0); c < std::min(s.f, c0 + strips * W); ++c)
            s.A[a * s.column + c] = s.A[c * s.column + a] = sums[c - c0];
    }
}

// b[c] = Σᵢ ratingᵢ·vᵢ[c] for c in [c0, c0 + strips·width), each in its own lane
// from +0.0 in the order of i; several strips at once keep the additions apart.
// This is the first pass over the fixed rows, scattered through a matrix larger
// than the core's cache: it asks for the rows a few observations ahead.
constexpr std::size_t kRhsStrips = 4;
constexpr std::size_t kRowsAhead = 16;

template <class V, std::size_t strips>
VELMORAN_KERNEL_BODY void rhs_strips(Observations o, System s, std::size_t c0) {
    constexpr std::size_t W = kWidth<V>;
    V acc[strips] = {};
    for (std::size_t i = 0; i < o.count; ++i) {
        if (i + kRowsAhead < o.count)
            for (std::size_t t = 0; t < strips * W; t += kRowLanes)  // a cache line a time
                __builtin_prefetch(o.fixed + o.index[i + kRowsAhead] * s.width + c0 + t);
        const double* v = o.fixed + o.index[i] * s.width + c0;
        for (std::size_t t = 0; t < strips; ++t) acc[t] += o.rating[i] * lanes::load<V>(v + t * W);
    }
    std::memcpy(s.b + c0, acc, sizeof acc);
}

// b = Σᵢ ratingᵢ vᵢ, and A = Σᵢ vᵢ vᵢᵀ by blocks of `panel` rows by `strips` vectors
// on and above the diagonal (the products are symmetric bit for bit).
template <class V, std::size_t panel, std::size_t strips>
VELMORAN_KERNEL_BODY void build_body(Observations o, System s) {
    constexpr std::size_t W = kWidth<V>;
    static_assert(kRowLanes % panel == 0 && kRowLanes % W == 0);
    std::size_t c0 = 0;
    for (; c0 + kRhsStrips * W <= s.width; c0 += kRhsStrips * W) rhs_strips<V, kRhsStrips>(o, s, c0);
    for (; c0 < s.f; c0 += W) rhs_strips<V, 1>(o, s, c0);
    for (std::size_t a0 = 0; a0 < s.f; a0 += panel) {
        c0 = a0 / W * W;
        for (; c0 + strips * W <= s.width; c0 += strips * W) gram_block<V, panel, strips>(o, s, a0, c0);
        for (; c0 < s.f; c0 += W) gram_block<V, panel, 1>(o, s, a0, c0);
    }
}

// Steps k and k + 1 of forward elimination without pivoting, the columns right of
// them (b last) read and written once for both. A step whose pivot is not tiny sets
// m[r] = A[r][k] / A[k][k] and A[r][c] -= m[r]·A[k][c] for r, c > k, b[r] -= m[r]·b[k]
// (column k below the pivot is never read again). Both steps' vectors start at row
// k + 1, which step k + 1 leaves alone.
template <class V>
VELMORAN_KERNEL_BODY void eliminate_two_steps(System s, std::size_t k) {
    constexpr std::size_t W = kWidth<V>;
    const std::size_t first = k + 1, last = s.f;
    double* const m0 = s.m;
    double* const m1 = s.m + s.column;
    const double* pivot_column = s.A + k * s.column;
    double* next = s.A + first * s.column;
    const bool step0 = !(std::fabs(pivot_column[k]) < kTinyPivot);
    if (step0) {
        const double pivot = pivot_column[k], y = next[k];
        for (std::size_t r = first; r < last; r += W) {
            const V m = lanes::load<V>(pivot_column + r) / pivot;
            lanes::store(m0 + r, m);
            lanes::store(next + r, lanes::load<V>(next + r) - m * y);
        }
    }
    const bool step1 = k + 2 < s.f && !(std::fabs(next[first]) < kTinyPivot);
    if (step1) {
        const double pivot = next[first];
        for (std::size_t r = first; r < last; r += W) lanes::store(m1 + r, lanes::load<V>(next + r) / pivot);
    }
    if (!step0 && !step1) return;
    for (std::size_t c = first + 1; c <= s.f; ++c) {
        double* column = c < s.f ? s.A + c * s.column : s.b;
        const double y0 = column[k];
        V head = lanes::load<V>(column + first);
        if (step0) head = head - lanes::load<V>(m0 + first) * y0;
        const double y1 = head[0];
        if (step1) {
            head = head - lanes::load<V>(m1 + first) * y1;
            head[0] = y1;
        }
        lanes::store(column + first, head);
        for (std::size_t r = first + W; r < last; r += W) {
            V v = lanes::load<V>(column + r);
            if (step0) v = v - lanes::load<V>(m0 + r) * y0;
            if (step1) v = v - lanes::load<V>(m1 + r) * y1;
            lanes::store(column + r, v);
        }
    }
}

// Step k of back substitution; x[k] keeps its value where the pivot is tiny.
VELMORAN_KERNEL_BODY void substitute_step(System s, std::size_t k, double* x) {
    const double pivot = s.A[k * s.column + k];
    if (!(std::fabs(pivot) > kTinyPivot)) return;
    double sum = 0.0;
    for (std::size_t c = k + 1; c < s.f; ++c) sum += s.A[c * s.column + k] * x[c];
    x[k] = (s.b[k] - sum) / pivot;
}

// The systems' steps alternate, so that the processor overlaps their chains.
template <class V, std::size_t panel, std::size_t strips, std::size_t n>
VELMORAN_KERNEL_BODY void solve_body(const Observations* o, double lambda, const System* s, double* const* x) {
    const std::size_t f = s[0].f;
    for (std::size_t j = 0; j < n; ++j) {
        build_body<V, panel, strips>(o[j], s[j]);
        for (std::size_t d = 0; d < f; ++d) s[j].A[d * s[j].column + d] += lambda;
    }
    for (std::size_t k = 0; k + 1 < f; k += 2)
        for (std::size_t j = 0; j < n; ++j) eliminate_two_steps<V>(s[j], k);
    for (std::size_t k = f; k-- > 0;)
        for (std::size_t j = 0; j < n; ++j) substitute_step(s[j], k, x[j]);
}

template <class V, std::size_t panel, std::size_t strips>
VELMORAN_KERNEL_BODY void solve_rows_body(const Observations* o, std::size_t n, double lambda, const System* s,
                                          double* const* x) {
    static_assert(kRowsAtOnce == 2);
    if (n == 2) return solve_body<V, panel, strips, 2>(o, lambda, s, x);
    solve_body<V, panel, strips, 1>(o, lambda, s, x);
}

// Gram blocks of eight rows by two vectors where the vector unit has 32 registers,
// four by two where it has 16.
VELMORAN_TARGET_AVX512 void solve_avx512(const Observations* o, std::size_t n, double lambda, const System* s,
                                         double* const* x) {
    solve_rows_body<lanes::Vec<8>::Lanes, 8, 2>(o, n, lambda, s, x);
}

VELMORAN_TARGET_AVX2 void solve_avx2(const Observations* o, std::size_t n, double lambda, const System* s,
                                     double* const* x) {
    solve_rows_body<lanes::Vec<4>::Lanes, 4, 2>(o, n, lambda, s, x);
}

void solve_baseline(const Observations* o, std::size_t n, double lambda, const System* s, double* const* x) {
    solve_rows_body<lanes::Vec<2>::Lanes, 4, 2>(o, n, lambda, s, x);
}

}  // namespace

NormalEquations::NormalEquations(std::size_t f)
    : f_(f),
      systems_({kRowsAtOnce * f, padded_width(f) + kRowLanes}),
      rhs_(kRowsAtOnce * (padded_width(f) + kRowLanes)),
      multipliers_(kRowsAtOnce * 2 * (padded_width(f) + kRowLanes)) {}

void NormalEquations::solve(const double* fixed, const Row* rows, std::size_t n, double lambda) {
    Observations o[kRowsAtOnce];
    System s[kRowsAtOnce];
    double* x[kRowsAtOnce];
    const std::size_t column = systems_.shape[1];
    for (std::size_t j = 0; j < n; ++j) {
        o[j] = {fixed, rows[j].index, rows[j].rating, rows[j].count};
        s[j] = {f_,
                padded_width(f_),
                column,
                systems_.data.data() + j * f_ * column,
                rhs_.data() + j * column,
                multipliers_.data() + 2 * j * column};
        x[j] = rows[j].x;
    }
    if (cpu_has_avx512f()) return solve_avx512(o, n, lambda, s, x);
    if (cpu_has_avx2()) return solve_avx2(o, n, lambda, s, x);
    solve_baseline(o, n, lambda, s, x);
}

}  // namespace velmoran::als
