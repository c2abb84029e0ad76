/*
 * Fits affinity propagation and predicts with its result. The fit builds negative squared
 * Euclidean similarities between rows and puts the preference on their diagonal. It then runs
 * rounds of a damped responsibility update followed by an availability update, over three n×n
 * matrices held in Messages. The exemplars are the rows whose A + R diagonal is positive; the loop
 * ends once a non-empty exemplar list has repeated convergence_iter times, or after max_iter
 * rounds. The exemplar rows are copied into cluster_centers, and predict gives each row the label
 * of its nearest centre.
 */
#include "core/cluster/affinity_propagation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/nearest_centre.hpp"

namespace velmoran {

namespace {

// Sums within this of the row maximum count as equal to it, and the first such index is the one
// excluded from its own maximum.
constexpr double kTie = 1e-15;
// Columns per task when summing R by column: each task owns whole columns, so no two tasks write
// the same sum.
constexpr std::size_t kColumnBlock = 256;

double positive_part(double r) { return r > 0.0 ? r : 0.0; }  // NaN -> 0.0
double negative_part(double a) { return a < 0.0 ? a : 0.0; }  // NaN -> 0.0

// The n x n working matrices of one fit, row-major.
struct Messages {
    std::size_t n;
    std::vector<double> S, R, A;

    explicit Messages(std::size_t n_)
        : n(n_), S(Array2<double>::allocatable_count({n_, n_}), 0.0), R(S.size(), 0.0), A(S.size(), 0.0) {}

    double* row(std::vector<double>& M, std::size_t i) { return M.data() + i * n; }
    // A positive value marks row k as an exemplar.
    double diagonal_sum(std::size_t k) const { return A[k * n + k] + R[k * n + k]; }

    std::vector<std::size_t> exemplars() const {
        std::vector<std::size_t> E;
        for (std::size_t k = 0; k < n; ++k)
            if (diagonal_sum(k) > 0.0) E.push_back(k);
        return E;
    }
};

// Negative squared distances off the diagonal; the list of them, one per pair,
// gives the median preference.
void fill_similarities(Messages& m, const MatrixView<double>& X) {
    const std::size_t n = m.n, d = X.cols;
    parallel_for_each(0, n, [&](std::size_t i) {
        const double* xi = X.data + i * d;
        for (std::size_t k = i + 1; k < n; ++k) {
            const double* xk = X.data + k * d;
            // Starting at -0.0 makes -d2 come out as +0.0 when X has no columns.
            double d2 = -0.0;
            for (std::size_t c = 0; c < d; ++c) {
                const double diff = xi[c] - xk[c];
                d2 += diff * diff;
            }
            // Task i writes only cells (i, k) and (k, i) with k > i, so tasks never share a cell;
            // the diagonal stays 0 until fit sets the preference.
            m.S[i * n + k] = m.S[k * n + i] = -d2;
        }
    });
}

// The upper median of the off-diagonal similarities (never NaN: X is finite).
double median_similarity(const Messages& m) {
    std::vector<double> pairs;
    // fit guarantees n >= 2, so the list is never empty.
    pairs.reserve(m.n * (m.n - 1) / 2);
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t k = i + 1; k < m.n; ++k) pairs.push_back(m.S[i * m.n + k]);
    // With 6 pairs the middle index is 3, the upper of the two central values; with 3 pairs it is
    // index 1.
    auto middle = pairs.begin() + static_cast<std::ptrdiff_t>(pairs.size() / 2);
    std::nth_element(pairs.begin(), middle, pairs.end());
    return *middle;
}

// R = damping·R + (1 - damping)·Rn, row by row on the pool. A row of A + S
// without a finite maximum has no index to exclude: the fit is refused.
Status update_responsibilities(Messages& m, double damping, double rest) {
    return parallel_try_each(0, m.n, [&](std::size_t i) -> Status {
        const double* s = m.row(m.S, i);
        const double* a = m.row(m.A, i);
        double* r = m.row(m.R, i);
        const std::size_t n = m.n;
        double m1 = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < n; ++k)
            if (a[k] + s[k] > m1) m1 = a[k] + s[k];  // a NaN never wins
        // best stays n when m1 is -infinity or +infinity, because then no difference is below
        // kTie.
        std::size_t best = n;
        for (std::size_t k = 0; k < n && best == n; ++k)
            if (std::fabs((a[k] + s[k]) - m1) < kTie) best = k;
        if (best == n)
            return fail(
                "Affinity propagation diverged: a row of availabilities plus similarities has no finite maximum");
        double m2 = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < n; ++k)
            if (k != best && a[k] + s[k] > m2) m2 = a[k] + s[k];
        for (std::size_t k = 0; k < n; ++k) {
            // Each k is charged the best competitor other than itself. For sums {3, 5, 4}: m1 = 5,
            // best = 1, m2 = 4, so r[1] uses s[1] - 4 and the others use s[k] - 5.
            const double proposal = s[k] - (k == best ? m2 : m1);
            r[k] = (damping * r[k]) + (rest * proposal);
        }
        return {};
    });
}

// A = damping·A + (1 - damping)·An; the column sums of max(R, 0) are added over
// the rows in index order, a block of columns per task.
void update_availabilities(Messages& m, double damping, double rest) {
    const std::size_t n = m.n;
    // Each column is summed over rows in index order, so the result does not depend on how the
    // pool splits the blocks.
    std::vector<double> colsum(n, -0.0);
    parallel_for(0, (n + kColumnBlock - 1) / kColumnBlock, [&](std::size_t lo, std::size_t hi) {
        const std::size_t first = lo * kColumnBlock, last = std::min(n, hi * kColumnBlock);
        for (std::size_t i = 0; i < n; ++i) {
            const double* r = m.R.data() + i * n;
            for (std::size_t k = first; k < last; ++k) colsum[k] += positive_part(r[k]);
        }
    });
    // These read R only after every column sum is finished, and the loop below writes only A, so R
    // stays fixed for the whole update.
    std::vector<double> self_r(n), self_p(n);
    for (std::size_t k = 0; k < n; ++k) {
        self_r[k] = m.R[k * n + k];
        self_p[k] = positive_part(self_r[k]);
    }
    parallel_for_each(0, n, [&](std::size_t i) {
        const double* r = m.R.data() + i * n;
        double* a = m.row(m.A, i);
        for (std::size_t k = 0; k < n; ++k) {
            // colsum[k] counts positive R from every row. Off the diagonal, row i's and k's own
            // terms are removed and the raw R(k,k) is added back, capped at 0. On the diagonal,
            // only k's own term is removed.
            const double proposal = k == i ? colsum[k] - self_p[k]
                                           : negative_part(((colsum[k] - positive_part(r[k])) - self_p[k]) + self_r[k]);
            a[k] = (damping * a[k]) + (rest * proposal);
        }
    });
}

}  // namespace

Status AffinityPropagation::check_settings() const {
    if (affinity == "precomputed")
        return fail(
            "affinity='precomputed' is not supported: the similarity is always the negative squared Euclidean "
            "distance of the rows of X");
    if (affinity != "euclidean")
        return fail(
            format("affinity must be 'euclidean', got '{}': the similarity is always the negative squared "
                   "Euclidean distance of the rows of X",
                   affinity));
    return {};
}

Status AffinityPropagation::fit(MatrixView<double> X_in) {
    VM_TRY(check_settings());
    // The row-major copy and the three n x n message matrices.
    const std::size_t pairs = bytes_for<double>(X_in.rows, X_in.rows);
    require_memory({row_major_copy_bytes(X_in), pairs, pairs, pairs});
    if (!all_finite(X_in)) return fail("Input contains NaN or infinity values");
    if (X_in.rows == 0) return fail("Input is empty");
    if (X_in.rows == 1) return fail("Affinity propagation needs at least 2 samples, got 1");
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    const std::size_t n = X.rows;

    Messages m(n);
    fill_similarities(m, X);
    // An explicit preference replaces the median on every diagonal entry; a larger one tends to
    // yield more exemplars.
    const double p = preference ? *preference : median_similarity(m);
    for (std::size_t j = 0; j < n; ++j) m.S[j * n + j] = p;

    const double rest = 1.0 - damping;
    std::vector<std::size_t> previous;
    std::size_t stable = 0;
    for (std::size_t iteration = 0; iteration < max_iter; ++iteration) {
        VM_TRY(update_responsibilities(m, damping, rest));
        update_availabilities(m, damping, rest);
        std::vector<std::size_t> E = m.exemplars();
        // The first round compares against an empty list. With convergence_iter = 15, the loop
        // stops after 16 identical lists in a row.
        stable = E == previous ? stable + 1 : 0;
        previous = std::move(E);
        // An empty exemplar list never ends the loop early.
        if (stable >= convergence_iter && !previous.empty()) break;
    }

    // Recomputed here because the loop may not run at all (max_iter = 0).
    std::vector<std::size_t> E = m.exemplars();
    // With no positive diagonal, a single exemplar is chosen so that at least one centre exists.
    if (E.empty()) {
        // The single row with the largest A + R diagonal, the first among equals.
        std::size_t best = 0;
        double best_value = -std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < n; ++k)
            if (m.diagonal_sum(k) > best_value) {
                best_value = m.diagonal_sum(k);
                best = k;
            }
        E.push_back(best);
    }
    // Centres follow E, which lists the exemplars in ascending row index.
    Array2<double> centres({E.size(), X.cols}, 0.0);
    for (std::size_t c = 0; c < E.size(); ++c)
        std::copy_n(X.data + E[c] * X.cols, X.cols, centres.data.begin() + static_cast<std::ptrdiff_t>(c * X.cols));
    cluster_centers = std::move(centres);
    return {};
}

Result<std::vector<std::int64_t>> AffinityPropagation::predict(MatrixView<double> X) const {
    return predict_nearest(cluster_centers, X);
}

}  // namespace velmoran
