#include "core/decomposition/als.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/validate.hpp"

namespace velmoran {

namespace {

constexpr double kTinyPivot = 1e-12;

// The observed entries (above 0) of each row of a rating matrix, in column order.
struct Observed {
    std::vector<std::size_t> start;  // row r's entries are [start[r], start[r + 1])
    std::vector<std::size_t> index;
    std::vector<double> rating;
};

Observed observed_rows(MatrixView<double> R) {
    Observed o;
    o.start.reserve(R.rows + 1);
    o.start.push_back(0);
    for (std::size_t r = 0; r < R.rows; ++r) {
        for (std::size_t c = 0; c < R.cols; ++c) {
            const double value = R(r, c);
            if (value > 0.0) o.index.push_back(c), o.rating.push_back(value);
        }
        o.start.push_back(o.index.size());
    }
    return o;
}

// The same entries by column, each column's in row order.
Observed by_column(const Observed& rows, std::size_t cols) {
    Observed t;
    t.start.assign(cols + 1, 0);
    for (std::size_t c : rows.index) ++t.start[c + 1];
    for (std::size_t c = 0; c < cols; ++c) t.start[c + 1] += t.start[c];
    t.index.resize(rows.index.size());
    t.rating.resize(rows.index.size());
    std::vector<std::size_t> next(t.start.begin(), t.start.end() - 1);
    for (std::size_t r = 0; r + 1 < rows.start.size(); ++r)
        for (std::size_t e = rows.start[r]; e < rows.start[r + 1]; ++e) {
            const std::size_t at = next[rows.index[e]]++;
            t.index[at] = r;
            t.rating[at] = rows.rating[e];
        }
    return t;
}

// Solves A x = b by Gaussian elimination without pivoting, in place on A and b;
// x holds the current values and keeps them where a pivot is tiny.
void solve_unpivoted(std::vector<double>& A, std::vector<double>& b, double* x, std::size_t f) {
    for (std::size_t k = 0; k + 1 < f; ++k) {
        const double pivot = A[k * f + k];
        if (std::fabs(pivot) < kTinyPivot) continue;
        for (std::size_t r = k + 1; r < f; ++r) {
            const double m = A[r * f + k] / pivot;
            for (std::size_t c = k; c < f; ++c) A[r * f + c] -= m * A[k * f + c];
            b[r] -= m * b[k];
        }
    }
    for (std::size_t k = f; k-- > 0;) {
        const double pivot = A[k * f + k];
        if (!(std::fabs(pivot) > kTinyPivot)) continue;
        double s = 0.0;
        for (std::size_t c = k + 1; c < f; ++c) s += A[k * f + c] * x[c];
        x[k] = (b[k] - s) / pivot;
    }
}

// A = Σ vᵢ vᵢᵀ and b = Σ ratingᵢ vᵢ over the observed rows V (one factor row
// each, contiguous), every element summed from 0 in row order. A's upper
// triangle is summed eight columns at a time in registers, then mirrored: the
// products are symmetric, bit for bit.
void normal_equations(const std::vector<double>& V, const double* rating, std::size_t count, std::size_t f,
                      std::vector<double>& A, std::vector<double>& b) {
    constexpr std::size_t lanes = 8;
    for (std::size_t a = 0; a < f; ++a) {
        for (std::size_t c0 = a; c0 < f; c0 += lanes) {
            const std::size_t width = std::min(lanes, f - c0);
            double sum[lanes] = {};
            if (width == lanes) {
                for (std::size_t i = 0; i < count; ++i) {
                    const double* v = V.data() + i * f;
                    for (std::size_t t = 0; t < lanes; ++t) sum[t] += v[a] * v[c0 + t];
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    const double* v = V.data() + i * f;
                    for (std::size_t t = 0; t < width; ++t) sum[t] += v[a] * v[c0 + t];
                }
            }
            for (std::size_t t = 0; t < width; ++t) A[a * f + c0 + t] = A[(c0 + t) * f + a] = sum[t];
        }
        double rhs = 0.0;
        for (std::size_t i = 0; i < count; ++i) rhs += rating[i] * V[i * f + a];
        b[a] = rhs;
    }
}

// One half-sweep: every row of `solved` from the rows of `fixed` it observed,
// one row per task on the pool.
void solve_rows(const Observed& observed, const Array2<double>& fixed, Array2<double>& solved, std::size_t f,
                double lambda) {
    const std::size_t rows = solved.shape[0];
    parallel_for(0, rows, [&](std::size_t lo, std::size_t hi) {
        Array2<double> system({f, f});  // a width no buffer holds fails like an allocation
        std::vector<double>& A = system.data;
        std::vector<double> b(f), V;
        for (std::size_t r = lo; r < hi; ++r) {
            const std::size_t first = observed.start[r], count = observed.start[r + 1] - first;
            V.resize(count * f);
            for (std::size_t e = 0; e < count; ++e)
                std::copy_n(fixed.data.data() + observed.index[first + e] * f, f, V.data() + e * f);
            normal_equations(V, observed.rating.data() + first, count, f, A, b);
            for (std::size_t d = 0; d < f; ++d) A[d * f + d] += lambda;
            solve_unpivoted(A, b, solved.data.data() + r * f, f);
        }
    });
}

template <class Gen>
Array2<double> random_factors(std::size_t rows, std::size_t f, Draws<Gen>& rng) {
    Array2<double> m({rows, f});
    for (double& v : m.data) v = rng.unit_f64_from_mantissa();
    return m;
}

}  // namespace

template <class Gen>
void ALS::fit_with(MatrixView<double> R, Draws<Gen>& rng) {
    const std::size_t f = factors;
    Array2<double> users = random_factors(R.rows, f, rng);
    Array2<double> items = random_factors(R.cols, f, rng);
    if (iterations > 0) {
        const Observed by_user = observed_rows(R);
        const Observed by_item = by_column(by_user, R.cols);
        for (std::size_t sweep = 0; sweep < iterations; ++sweep) {
            solve_rows(by_user, items, users, f, regularization);
            solve_rows(by_item, users, items, f, regularization);
        }
    }
    user_factors = std::move(users);
    item_factors = std::move(items);
}

template void ALS::fit_with(MatrixView<double>, Draws<ThreadRng>&);
template void ALS::fit_with(MatrixView<double>, Draws<SeededRng>&);

Result<double> ALS::predict(std::size_t user_id, std::size_t item_id) const {
    VM_TRY(check_fitted_as(user_factors.has_value() && item_factors.has_value(), "Model not fitted"));
    const std::size_t f = factors;
    if (f > user_factors->shape[1] || f > item_factors->shape[1]) return fail("Inconsistent model state");
    if (user_id >= user_factors->shape[0])
        return fail(format("user_id {} is out of range for {} users", user_id, user_factors->shape[0]));
    if (item_id >= item_factors->shape[0])
        return fail(format("item_id {} is out of range for {} items", item_id, item_factors->shape[0]));
    const double* u = user_factors->data.data() + user_id * user_factors->shape[1];
    const double* v = item_factors->data.data() + item_id * item_factors->shape[1];
    double sum = 0.0;
    for (std::size_t d = 0; d < f; ++d) sum += u[d] * v[d];
    return sum;
}

}  // namespace velmoran
