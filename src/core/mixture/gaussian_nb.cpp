#include "core/mixture/gaussian_nb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "core/base/float_order.hpp"
#include "core/base/labels.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"

namespace velmoran {
namespace {

// A row belongs to class k when |y - k| is below the float64 machine epsilon.
constexpr double kMatchTolerance = 2.220446049250313e-16;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Calls body(j0, j1) on the pool for consecutive column ranges covering [0, d).
// Every task streams through all rows, and the sums are memory-bound: a range
// spans at least four cache lines of a row (32 columns), since narrower ones
// make the tasks fetch the same lines again and cost more than they share.
template <class F>
void for_each_column_block(std::size_t d, F&& body) {
    constexpr std::size_t kMinWidth = 32;
    const std::size_t wanted = (d + pool_size() - 1) / pool_size();
    const std::size_t width = std::max(kMinWidth, (wanted + kMinWidth - 1) / kMinWidth * kMinWidth);
    parallel_for_each(0, (d + width - 1) / width, [&](std::size_t b) {
        const std::size_t j0 = b * width;
        body(j0, std::min(d, j0 + width));
    });
}

// The classes of each row, and the number of member rows per class. Most rows
// belong to one class, which `sole` names; the classes of a row marked kMany are
// by_value[first[s] .. last[s]) (positions of classes ordered by value).
struct Membership {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::uint32_t kMany = UINT32_MAX - 1;

    std::vector<std::size_t> by_value;
    std::vector<std::uint32_t> sole;
    std::vector<std::size_t> first, last;
    std::vector<std::size_t> size;

    template <class F>
    void for_each_class_of(std::size_t s, F&& f) const {
        const std::uint32_t c = sole[s];
        if (c < kMany) {
            f(std::size_t{c});
        } else if (c == kMany) {
            for (std::size_t p = first[s]; p < last[s]; ++p) f(by_value[p]);
        }
    }
};

Membership membership(VectorView<double> y, const std::vector<double>& classes) {
    const std::size_t n = y.size, K = classes.size();
    Membership m;
    m.by_value.resize(K);
    std::iota(m.by_value.begin(), m.by_value.end(), std::size_t{0});
    // NaN classes, which match nothing, go last and are left out of the search.
    std::stable_sort(m.by_value.begin(), m.by_value.end(),
                     [&](std::size_t a, std::size_t b) { return nan_last_less(classes[a], classes[b]); });
    const auto begin = m.by_value.begin();
    const auto searchable_end =
        std::partition_point(begin, m.by_value.end(), [&](std::size_t c) { return !std::isnan(classes[c]); });
    // y - k falls as k rises, so the classes within the tolerance of y form one run.
    m.first.resize(n);
    m.last.resize(n);
    m.sole.resize(n);
    const bool fits = K < Membership::kMany;
    parallel_for(0, n, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t s = lo; s < hi; ++s) {
            const double v = y[s];
            const auto from = std::partition_point(begin, searchable_end,
                                                   [&](std::size_t c) { return !(v - classes[c] < kMatchTolerance); });
            const auto to = std::partition_point(begin, searchable_end,
                                                 [&](std::size_t c) { return v - classes[c] > -kMatchTolerance; });
            m.first[s] = static_cast<std::size_t>(from - begin);
            m.last[s] = std::max(m.first[s], static_cast<std::size_t>(to - begin));
            const std::size_t count = m.last[s] - m.first[s];
            m.sole[s] = count == 0           ? Membership::kNone
                        : count == 1 && fits ? static_cast<std::uint32_t>(m.by_value[m.first[s]])
                                             : Membership::kMany;
        }
    });
    m.size.assign(K, 0);
    for (std::size_t s = 0; s < n; ++s) m.for_each_class_of(s, [&](std::size_t c) { ++m.size[c]; });
    return m;
}

// The batch's moments: the mean of every column over all rows and the sum of
// squared deviations from it, and per class the mean and population variance of
// every column over its members (NaN without members). Sums run in sample order,
// one task per block of columns.
struct BatchMoments {
    std::vector<double> column_mean, column_squares;
    Array2<double> class_mean, class_variance;
};

BatchMoments batch_moments(MatrixView<double> X, const Membership& m) {
    const std::size_t n = X.rows, d = X.cols, K = m.size.size();
    const double rows = static_cast<double>(n);
    BatchMoments out{std::vector<double>(d), std::vector<double>(d), Array2<double>({K, d}), Array2<double>({K, d})};
    for_each_column_block(d, [&](std::size_t j0, std::size_t j1) {
        // The task's own K x w sums, so that no two tasks write one cache line.
        const std::size_t w = j1 - j0;
        std::vector<double> column_mean(w, 0.0), squares(w, 0.0), class_mean(K * w, 0.0), class_squares(K * w, 0.0);
        for (std::size_t s = 0; s < n; ++s) {
            const double* x = X.data + s * d + j0;
            for (std::size_t j = 0; j < w; ++j) column_mean[j] += x[j];
            m.for_each_class_of(s, [&](std::size_t c) {
                double* sum = &class_mean[c * w];
                for (std::size_t j = 0; j < w; ++j) sum[j] += x[j];
            });
        }
        for (double& v : column_mean) v /= rows;
        for (std::size_t c = 0; c < K; ++c)
            for (std::size_t j = 0; j < w; ++j) class_mean[c * w + j] /= static_cast<double>(m.size[c]);
        for (std::size_t s = 0; s < n; ++s) {
            const double* x = X.data + s * d + j0;
            for (std::size_t j = 0; j < w; ++j) {
                const double t = x[j] - column_mean[j];
                squares[j] += t * t;
            }
            m.for_each_class_of(s, [&](std::size_t c) {
                const double* mean = &class_mean[c * w];
                double* sum = &class_squares[c * w];
                for (std::size_t j = 0; j < w; ++j) {
                    const double t = x[j] - mean[j];
                    sum[j] += t * t;
                }
            });
        }
        for (std::size_t j = 0; j < w; ++j) {
            out.column_mean[j0 + j] = column_mean[j];
            out.column_squares[j0 + j] = squares[j];
        }
        for (std::size_t c = 0; c < K; ++c) {
            for (std::size_t j = 0; j < w; ++j) {
                out.class_mean.data[c * d + j0 + j] = class_mean[c * w + j];
                out.class_variance.data[c * d + j0 + j] = class_squares[c * w + j] / static_cast<double>(m.size[c]);
            }
        }
    });
    return out;
}

// The column statistics of every row seen so far, the batch's merged in.
struct RunningColumns {
    double rows;
    std::vector<double> mean, squares;
};

RunningColumns merged_columns(const GaussianNB& model, const BatchMoments& batch, std::size_t batch_rows) {
    const double N = model.rows_seen, P = static_cast<double>(batch_rows), T = N + P;
    if (N == 0.0) return {T, batch.column_mean, batch.column_squares};
    RunningColumns out{T, model.column_mean, model.column_squares};
    for (std::size_t j = 0; j < out.mean.size(); ++j) {
        const double shift = batch.column_mean[j] - out.mean[j];
        out.mean[j] += shift * (P / T);
        out.squares[j] += batch.column_squares[j] + shift * shift * (N * P / T);
    }
    return out;
}

double smoothing_of(double rows, const std::vector<double>& squares) {
    double largest = 0.0;
    for (double s : squares)
        if (s / rows > largest) largest = s / rows;
    const double epsilon = GaussianNB::kRelativeSmoothing * largest;
    return epsilon > 0.0 ? epsilon : GaussianNB::kConstantDataFloor;
}

}  // namespace

double GaussianNB::smoothing() const { return smoothing_of(rows_seen, column_squares); }

Status GaussianNB::partial_fit(MatrixView<double> X_in, VectorView<double> y,
                               std::optional<std::vector<double>> given_classes) {
    VM_TRY(check_sample_count(X_in, y));
    if (classes && X_in.rows == 0) return fail("Input array is empty");
    VM_TRY(check_same_classes(classes, given_classes));
    // Without a row no class has a prior, and every probability would be NaN.
    if (!classes && X_in.rows == 0 && given_classes && !given_classes->empty())
        return fail("The first batch holds no rows: the classes need at least one sample");
    // The row-major copy and each row's classes.
    require_memory({row_major_copy_bytes(X_in), bytes_for<std::size_t>(y.size, 3)});
    // No row matches an infinite class, whose probabilities would all be NaN.
    for (std::size_t s = 0; s < y.size; ++s)
        if (std::isinf(y[s])) return fail("y contains infinity, which is not a class");
    if (classes) VM_TRY(check_feature_count(means->shape[1], X_in.cols));
    // One NaN or infinity makes its class's moments, and so every probability, NaN.
    if (!all_finite(X_in)) return fail("Input contains NaN or infinity values");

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
            batch_classes = distinct_numeric_labels(y);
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
    const Membership members = membership(y, batch_classes);
    // A row of no class would be left out of every class's moments.
    for (std::size_t s = 0; s < n; ++s)
        if (members.sole[s] == Membership::kNone) return label_not_a_class(y[s], batch_classes);
    const BatchMoments moments = batch_moments(X, members);

    RunningColumns columns = merged_columns(*this, moments, n);

    parallel_for_each(0, K, [&](std::size_t c) {
        if (members.size[c] == 0) return;
        const double P = static_cast<double>(members.size[c]);
        const double N = count.data[c];
        double* mu_row = mean.data.data() + c * d;
        double* var_row = variance.data.data() + c * d;
        const double* M = moments.class_mean.data.data() + c * d;
        const double* S = moments.class_variance.data.data() + c * d;
        const double T = N + P;
        const double cross = P * N / T;
        for (std::size_t j = 0; j < d; ++j) {
            const double mu = mu_row[j], var = var_row[j];
            const double shift = mu - M[j];
            mu_row[j] = (N * mu + P * M[j]) / T;
            var_row[j] = (shift * shift * cross + (var * N + S[j] * P)) / T;
        }
        count.data[c] = T;
    });
    VM_TRY(check_fitted_finite(mean.data, "means"));
    VM_TRY(check_fitted_finite(variance.data, "variances"));
    VM_TRY(check_fitted_finite(columns.squares, "variances"));

    double total = 0.0;
    for (double v : count.data) total += v;
    Array1<double> prior({K});
    for (std::size_t c = 0; c < K; ++c) prior.data[c] = count.data[c] / total;

    classes = std::move(batch_classes);
    class_count = std::move(count);
    class_prior = std::move(prior);
    means = std::move(mean);
    variances = std::move(variance);
    rows_seen = columns.rows;
    column_mean = std::move(columns.mean);
    column_squares = std::move(columns.squares);
    return {};
}

Status GaussianNB::fit(MatrixView<double> X, VectorView<double> y) {
    // A fresh model takes the batch, so a refused one leaves the fitted model as it was.
    GaussianNB fresh;
    VM_TRY(fresh.partial_fit(X, y, std::nullopt));
    *this = std::move(fresh);
    return {};
}

Status GaussianNB::check_predict_input(MatrixView<double> X) const {
    VM_TRY(check_fitted_as(classes.has_value(), "Model is not fitted"));
    VM_TRY(check_feature_count(means->shape[1], X.cols));
    // A NaN or an infinity makes its row's likelihoods NaN: no class to name.
    return check_finite_input(X);
}

template <class F>
void GaussianNB::for_each_row_proba(MatrixView<double> X, F&& write) const {
    const std::size_t K = classes->size(), d = X.cols;
    // Per feature, then class, so the inner loop runs across classes.
    std::vector<double> log_norm(d * K), mu(d * K), var(d * K);
    std::vector<double> log_prior(K);
    const double eps = smoothing();
    for (std::size_t c = 0; c < K; ++c) {
        // A class declared before any of its rows came has no moments yet (its
        // variances are 0) and a prior of 0: it gets probability 0 through the
        // prior alone, from unit densities that leave the other classes finite.
        const bool seen = class_count->data[c] > 0.0;
        log_prior[c] = seen ? std::log(class_prior->data[c]) : kNegInf;
        for (std::size_t j = 0; j < d; ++j) {
            const double v = seen ? variances->data[c * d + j] + eps : 1.0;
            var[j * K + c] = v;
            mu[j * K + c] = seen ? means->data[c * d + j] : 0.0;
            log_norm[j * K + c] = 0.5 * std::log(kTwoPi * v);
        }
    }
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
