#include "core/mixture/gaussian_nb.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/base/float_order.hpp"
#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"

namespace velmoran {
namespace {

// A row belongs to class k when |y - k| is below the float64 machine epsilon.
constexpr double kMatchTolerance = 2.220446049250313e-16;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Column blocks per task set, so that `tasks_per_block` x blocks keeps the pool busy.
std::size_t column_blocks(std::size_t d, std::size_t tasks_per_block) {
    if (d == 0) return 1;
    const std::size_t wanted = (2 * pool_size() + tasks_per_block - 1) / std::max<std::size_t>(tasks_per_block, 1);
    return std::clamp<std::size_t>(wanted, 1, d);
}

// Calls body(j0, j1) for `blocks` consecutive column ranges covering [0, d) on the pool.
template <class F>
void for_each_column_block(std::size_t d, std::size_t blocks, F&& body) {
    const std::size_t width = (d + blocks - 1) / blocks;
    parallel_for_each(0, blocks, [&](std::size_t b) {
        const std::size_t j0 = b * width, j1 = std::min(d, j0 + width);
        if (j0 < j1) body(j0, j1);
    });
}

// The largest population variance of a column over all rows, NaN never winning; 0 without columns.
double largest_column_variance(MatrixView<double> X) {
    const std::size_t n = X.rows, d = X.cols;
    const double rows = static_cast<double>(n);
    std::vector<double> variance(d);
    for_each_column_block(d, column_blocks(d, 1), [&](std::size_t j0, std::size_t j1) {
        std::vector<double> sum(j1 - j0, 0.0), squares(j1 - j0, 0.0);
        for (std::size_t s = 0; s < n; ++s) {
            const double* x = X.data + s * d + j0;
            for (std::size_t j = 0; j < j1 - j0; ++j) sum[j] += x[j];
        }
        for (std::size_t j = 0; j < j1 - j0; ++j) sum[j] /= rows;
        for (std::size_t s = 0; s < n; ++s) {
            const double* x = X.data + s * d + j0;
            for (std::size_t j = 0; j < j1 - j0; ++j) {
                const double t = x[j] - sum[j];
                squares[j] += t * t;
            }
        }
        for (std::size_t j = 0; j < j1 - j0; ++j) variance[j0 + j] = squares[j] / rows;
    });
    double largest = 0.0;
    for (double v : variance)
        if (v > largest) largest = v;
    return largest;
}

// The distinct values of y ascending; of values that compare equal (0 and -0)
// the first in y stands for them. y holds no NaN.
std::vector<double> distinct_ascending(VectorView<double> y) {
    std::vector<double> values = contiguous_copy(y);
    std::stable_sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// The member rows of every class, each list in sample order.
struct Members {
    std::vector<std::size_t> offsets;  // class c's rows are rows[offsets[c] .. offsets[c+1])
    std::vector<std::size_t> rows;
};

Members class_members(VectorView<double> y, const std::vector<double>& classes) {
    const std::size_t n = y.size, K = classes.size();
    // Class positions by value; NaN classes, which match nothing, go last and are left out.
    std::vector<std::size_t> by_value(K);
    std::iota(by_value.begin(), by_value.end(), std::size_t{0});
    std::stable_sort(by_value.begin(), by_value.end(),
                     [&](std::size_t a, std::size_t b) { return nan_last_less(classes[a], classes[b]); });
    const auto searchable_end = std::partition_point(by_value.begin(), by_value.end(),
                                                     [&](std::size_t c) { return !std::isnan(classes[c]); });
    // y - k falls as k rises, so the classes within the tolerance of y form one run.
    std::vector<std::size_t> first(n), last(n);
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s) {
            const double v = y[s];
            const auto begin = std::partition_point(by_value.begin(), searchable_end, [&](std::size_t c) {
                return !(v - classes[c] < kMatchTolerance);
            });
            const auto end = std::partition_point(by_value.begin(), searchable_end, [&](std::size_t c) {
                return v - classes[c] > -kMatchTolerance;
            });
            first[s] = static_cast<std::size_t>(begin - by_value.begin());
            last[s] = std::max(first[s], static_cast<std::size_t>(end - by_value.begin()));
        }
    });
    Members m;
    m.offsets.assign(K + 1, 0);
    for (std::size_t s = 0; s < n; ++s)
        for (std::size_t p = first[s]; p < last[s]; ++p) ++m.offsets[by_value[p] + 1];
    std::partial_sum(m.offsets.begin(), m.offsets.end(), m.offsets.begin());
    m.rows.resize(m.offsets[K]);
    std::vector<std::size_t> next(m.offsets.begin(), m.offsets.end() - 1);
    for (std::size_t s = 0; s < n; ++s)
        for (std::size_t p = first[s]; p < last[s]; ++p) m.rows[next[by_value[p]]++] = s;
    return m;
}

}  // namespace

Status GaussianNB::partial_fit(MatrixView<double> X_in, VectorView<double> y,
                               std::optional<std::vector<double>> given_classes) {
    if (X_in.rows != y.size) return fail("X and y sample counts do not match");
    if (classes && X_in.cols != means->shape[1])
        return fail(format("Feature mismatch: expected {}, got {}", means->shape[1], X_in.cols));

    // Everything is computed aside and stored at the end, so a failure changes nothing.
    std::vector<double> batch_classes;
    Array1<double> count;
    Array2<double> mean, variance;
    const std::size_t n = X_in.rows, d = X_in.cols;
    if (classes) {
        batch_classes = *classes;
        count = *class_count;
        mean = *means;
        variance = *variances;
    } else {
        if (given_classes) {
            batch_classes = std::move(*given_classes);
        } else {
            for (std::size_t s = 0; s < n; ++s)
                if (std::isnan(y[s])) return fail("y contains NaN, which is not a class");
            batch_classes = distinct_ascending(y);
        }
        if (batch_classes.empty()) return fail("No classes: the class list is empty");
        const std::size_t K = batch_classes.size();
        count = Array1<double>({K}, 0.0);
        mean = Array2<double>({K, d}, 0.0);
        variance = Array2<double>({K, d}, 0.0);
    }
    const std::size_t K = batch_classes.size();

    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    double eps = epsilon;
    const double smoothing = 1e-9 * largest_column_variance(X);
    if (smoothing > eps) eps = smoothing;

    const Members members = class_members(y, batch_classes);
    const std::size_t blocks = column_blocks(d, K);
    parallel_for_each(0, K * blocks, [&](std::size_t task) {
        const std::size_t c = task / blocks;
        const std::size_t width = d == 0 ? 0 : (d + blocks - 1) / blocks;
        const std::size_t j0 = std::min(d, (task % blocks) * width), j1 = std::min(d, j0 + width);
        const std::size_t* rows = members.rows.data() + members.offsets[c];
        const std::size_t P_count = members.offsets[c + 1] - members.offsets[c];
        const double P = static_cast<double>(P_count);
        double* mu_row = mean.data.data() + c * d;
        double* var_row = variance.data.data() + c * d;
        const double N = count.data[c];
        if (P_count == 0) {
            if (N > 0.0) {
                for (std::size_t j = j0; j < j1; ++j) {
                    const double excess = var_row[j] - eps;
                    var_row[j] = (excess > 0.0 ? excess : 0.0) + eps;
                }
            }
            return;
        }
        std::vector<double> M(j1 - j0, 0.0), S(j1 - j0, 0.0);
        for (std::size_t r = 0; r < P_count; ++r) {
            const double* x = X.data + rows[r] * d + j0;
            for (std::size_t j = 0; j < j1 - j0; ++j) M[j] += x[j];
        }
        for (double& m : M) m /= P;
        for (std::size_t r = 0; r < P_count; ++r) {
            const double* x = X.data + rows[r] * d + j0;
            for (std::size_t j = 0; j < j1 - j0; ++j) {
                const double t = x[j] - M[j];
                S[j] += t * t;
            }
        }
        const double T = N + P;
        const double cross = P * N / T;
        for (std::size_t j = j0; j < j1; ++j) {
            const double mu = mu_row[j], var = var_row[j];
            const double Mj = M[j - j0], Sj = S[j - j0] / P;
            const double R = N > 0.0 ? var - eps : 0.0;
            const double shift = mu - Mj;
            mu_row[j] = (N * mu + P * Mj) / T;
            var_row[j] = (shift * shift * cross + (R * N + Sj * P)) / T + eps;
        }
    });
    for (std::size_t c = 0; c < K; ++c) count.data[c] += static_cast<double>(members.offsets[c + 1] - members.offsets[c]);

    double total = 0.0;
    for (double v : count.data) total += v;
    Array1<double> prior({K});
    for (std::size_t c = 0; c < K; ++c) prior.data[c] = count.data[c] / total;

    classes = std::move(batch_classes);
    class_count = std::move(count);
    class_prior = std::move(prior);
    means = std::move(mean);
    variances = std::move(variance);
    epsilon = eps;
    return {};
}

Status GaussianNB::fit(MatrixView<double> X, VectorView<double> y) {
    *this = GaussianNB{};
    return partial_fit(X, y, std::nullopt);
}

Status GaussianNB::check_predict_input(MatrixView<double> X) const {
    if (!classes) return fail("Model is not fitted");
    if (X.cols != means->shape[1]) return fail(format("Feature mismatch: expected {}, got {}", means->shape[1], X.cols));
    return {};
}

template <class F>
void GaussianNB::for_each_row_proba(MatrixView<double> X, F&& write) const {
    const std::size_t K = classes->size(), d = X.cols;
    // Per feature, then class, so the inner loop runs across classes.
    std::vector<double> log_norm(d * K), mu(d * K), var(d * K);
    for (std::size_t c = 0; c < K; ++c) {
        for (std::size_t j = 0; j < d; ++j) {
            const double v = variances->data[c * d + j];
            var[j * K + c] = v;
            mu[j * K + c] = means->data[c * d + j];
            log_norm[j * K + c] = 0.5 * std::log(kTwoPi * v);
        }
    }
    std::vector<double> log_prior(K);
    for (std::size_t c = 0; c < K; ++c) log_prior[c] = std::log(class_prior->data[c]);
    parallel_for(0, X.rows, [&](std::size_t lo, std::size_t hi) {
        std::vector<double> joint(K), proba(K);
        for (std::size_t s = lo; s < hi; ++s) {
            const double* x = X.data + s * d;
            std::copy(log_prior.begin(), log_prior.end(), joint.begin());
            for (std::size_t j = 0; j < d; ++j) {
                const double xj = x[j];
                const double* m = &mu[j * K];
                const double* v = &var[j * K];
                const double* ln = &log_norm[j * K];
                for (std::size_t c = 0; c < K; ++c) {
                    const double t = xj - m[c];
                    joint[c] = joint[c] - ln[c] - t * t * 0.5 / v[c];
                }
            }
            double top = kNegInf;
            for (double v : joint)
                if (v > top) top = v;
            double sum = 0.0;
            for (double v : joint) sum += std::exp(v - top);
            const double log_sum = std::log(sum);
            for (std::size_t c = 0; c < K; ++c) proba[c] = std::exp(joint[c] - top - log_sum);
            write(s, proba.data());
        }
    });
}

Result<Array2<double>> GaussianNB::predict_proba(MatrixView<double> X_in) const {
    VM_TRY(check_predict_input(X_in));
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    const std::size_t K = classes->size();
    Array2<double> out({X.rows, K});
    for_each_row_proba(X, [&](std::size_t s, const double* p) { std::copy_n(p, K, out.data.data() + s * K); });
    return out;
}

Result<std::vector<double>> GaussianNB::predict(MatrixView<double> X_in) const {
    VM_TRY(check_predict_input(X_in));
    std::vector<double> storage;
    const MatrixView<double> X = row_major_view(X_in, storage);
    const std::size_t K = classes->size();
    std::vector<double> out(X.rows);
    for_each_row_proba(X, [&](std::size_t s, const double* p) {
        double best = kNegInf;
        std::size_t winner = 0;
        for (std::size_t c = 0; c < K; ++c) {
            if (p[c] > best) {
                best = p[c];
                winner = c;
            }
        }
        out[s] = (*classes)[winner];
    });
    return out;
}

}  // namespace velmoran
