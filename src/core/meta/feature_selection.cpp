#include "core/meta/feature_selection.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/base/format.hpp"
#include "core/base/matrix_product.hpp"
#include "core/base/validate.hpp"
#include "core/linear/cholesky.hpp"

namespace velmoran::meta {
namespace {

// Maps a column to mean 0 and variance 1 without overflow: values are divided by
// the column's largest magnitude first. A constant column maps to zeros.
struct ColumnScale {
    double magnitude = 0.0;  // the rest describe the values divided by it
    double mean = 0.0;
    double deviation = 0.0;

    double operator()(double v) const { return deviation > 0.0 ? (v / magnitude - mean) / deviation : 0.0; }
};

ColumnScale column_scale(VectorView<double> v) {
    ColumnScale s;
    for (std::size_t i = 0; i < v.size; ++i) s.magnitude = std::max(s.magnitude, std::abs(v[i]));
    if (s.magnitude == 0.0) return s;
    const double n = static_cast<double>(v.size);
    double sum = 0.0;
    for (std::size_t i = 0; i < v.size; ++i) sum += v[i] / s.magnitude;
    s.mean = sum / n;
    double squares = 0.0;
    for (std::size_t i = 0; i < v.size; ++i) {
        const double deviation = v[i] / s.magnitude - s.mean;
        squares += deviation * deviation;
    }
    s.deviation = std::sqrt(squares / n);
    return s;
}

// The scaled data: one scale per column of X, then y's.
struct Scaled {
    MatrixView<double> X;
    VectorView<double> y;
    std::vector<ColumnScale> scales;

    Scaled(MatrixView<double> X_, VectorView<double> y_) : X(X_), y(y_) {
        for (std::size_t j = 0; j < X.cols; ++j) scales.push_back(column_scale(X.column(j)));
        scales.push_back(column_scale(y));
    }
    double target(std::size_t i) const { return scales.back()(y[i]); }

    // Sums of products of [1, the scaled columns given, scaled y] over rows [lo, hi):
    // all a least-squares fit on those rows, or the residuals of one, needs.
    Array2<double> moments(std::size_t lo, std::size_t hi, const std::vector<std::size_t>& columns) const {
        const std::size_t d = columns.size(), width = d + 2;
        return gram_of_rows(hi - lo, width, hi - lo, [&](std::size_t a, std::size_t b, double* out) {
            for (std::size_t i = a; i < b; ++i) {
                double* row = out + (i - a) * width;
                row[0] = 1.0;
                for (std::size_t c = 0; c < d; ++c) row[c + 1] = scales[columns[c]](X(lo + i, columns[c]));
                row[d + 1] = target(lo + i);
            }
        });
    }
    Array2<double> moments(std::size_t lo, std::size_t hi) const {
        std::vector<std::size_t> all(X.cols);
        std::iota(all.begin(), all.end(), 0);
        return moments(lo, hi, all);
    }
};

// The ridge a fit adds where its centred normal matrix (trace `trace`, k columns) is singular.
double singular_ridge(double trace, std::size_t k) {
    return trace > 0.0 ? 1e-6 * trace / static_cast<double>(k) : 1e-6;
}

struct LinearFit {
    std::vector<double> coef;  // one per fitted column
    double intercept;
};

// The least-squares fit of y on the columns S from the moments of the rows it is
// fitted on: G, less `excluded` when given (the moments of rows held out). Where the centred normal matrix is singular
// (a constant column, or one the others explain to within 1e-10 of its variance) a ridge of 1e-6 times its mean
// diagonal is added, which shares a coefficient among copies of one column instead of letting them grow without bound.
Result<LinearFit> fit_columns(const Array2<double>& G, const std::vector<std::size_t>& S,
                              const Array2<double>* excluded = nullptr) {
    const std::size_t width = G.shape[0], target = width - 1, k = S.size();
    auto g = [&](std::size_t a, std::size_t b) {
        return excluded ? G.data[a * width + b] - excluded->data[a * width + b] : G.data[a * width + b];
    };
    const double n = g(0, 0);
    const double mean_y = g(0, target) / n;
    std::vector<double> mean_x(k);
    for (std::size_t a = 0; a < k; ++a) mean_x[a] = g(0, S[a] + 1) / n;
    LinearFit fit{std::vector<double>(k), mean_y};
    if (k == 0) return fit;

    Array2<double> A({k, k}), b({k, 1});
    double trace = 0.0;
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t c = 0; c < k; ++c) A.data[a * k + c] = g(S[a] + 1, S[c] + 1) / n - mean_x[a] * mean_x[c];
        b.data[a] = g(S[a] + 1, target) / n - mean_x[a] * mean_y;
        trace += A.data[a * k + a];
    }
    Result<Array2<double>> L = cholesky_decompose(A);
    bool singular = !L;
    for (std::size_t a = 0; a < k && !singular; ++a) {
        const double pivot = L->data[a * k + a];
        singular = pivot * pivot < 1e-10 * A.data[a * k + a];
    }
    if (singular) {
        const double ridge = singular_ridge(trace, k);
        for (std::size_t a = 0; a < k; ++a) A.data[a * k + a] += ridge;
        L = cholesky_decompose(A);
        VM_TRY(L);
    }
    const Array2<double> beta = cholesky_solve(*L, b);
    for (std::size_t a = 0; a < k; ++a) {
        fit.coef[a] = beta.data[a];
        fit.intercept -= mean_x[a] * beta.data[a];
    }
    return fit;
}

// Sum of squared residuals of the fit on the rows with moments F: u'Fu for
// u = (-intercept, -coef on S, 1 on y).
double residual_squares(const Array2<double>& F, const LinearFit& fit, const std::vector<std::size_t>& S) {
    const std::size_t width = F.shape[0];
    std::vector<std::size_t> index{0};
    std::vector<double> u{-fit.intercept};
    for (std::size_t a = 0; a < S.size(); ++a) {
        index.push_back(S[a] + 1);
        u.push_back(-fit.coef[a]);
    }
    index.push_back(width - 1);
    u.push_back(1.0);
    double total = 0.0;
    for (std::size_t a = 0; a < index.size(); ++a) {
        double row = 0.0;
        for (std::size_t c = 0; c < index.size(); ++c) row += F.data[index[a] * width + index[c]] * u[c];
        total += u[a] * row;
    }
    return std::max(total, 0.0);
}

// Mean R^2 over contiguous folds (the first rows % cv one row longer) of the
// least-squares fit on the other folds' rows. A fold whose target is constant
// scores 1 when fitted exactly, else 0.
class FoldScores {
public:
    FoldScores(const Scaled& data, std::size_t cv) {
        const std::size_t rows = data.X.rows, base = rows / cv, extra = rows % cv;
        total_ = Array2<double>({data.X.cols + 2, data.X.cols + 2});
        for (std::size_t f = 0, lo = 0; f < cv; ++f) {
            const std::size_t hi = lo + base + (f < extra ? 1 : 0);
            Array2<double> held_out = data.moments(lo, hi);
            for (std::size_t e = 0; e < total_.data.size(); ++e) total_.data[e] += held_out.data[e];
            const double mean = held_out.data[held_out.shape[0] - 1] / static_cast<double>(hi - lo);
            double spread = 0.0;  // summed directly: a constant fold gives exactly 0
            for (std::size_t i = lo; i < hi; ++i) {
                const double deviation = data.target(i) - mean;
                spread += deviation * deviation;
            }
            folds_.push_back({std::move(held_out), spread});
            lo = hi;
        }
    }

    Result<double> operator()(const std::vector<std::size_t>& S) const {
        double sum = 0.0;
        for (const Fold& fold : folds_) {
            Result<LinearFit> fit = fit_columns(total_, S, &fold.held_out);
            VM_TRY(fit);
            const double residual = residual_squares(fold.held_out, *fit, S);
            if (fold.spread > 0.0) sum += 1.0 - residual / fold.spread;
            else if (residual == 0.0) sum += 1.0;
        }
        return sum / static_cast<double>(folds_.size());
    }

private:
    struct Fold {
        Array2<double> held_out;  // moments
        double spread;            // squared deviations of the held-out targets
    };
    Array2<double> total_;  // moments of all rows
    std::vector<Fold> folds_;
};

// The fit of fit_columns where there are no more rows (n) than kept columns (k): the
// centred normal matrix A = Z'Z/n of the centred scaled columns Z is then singular, and
// the ridge solution (A + r I)^-1 Z'y/n equals Z'(ZZ'/n + r I)^-1 y/n, an n x n system
// instead of a k x k one. ZZ' is kept for the kept columns, less each dropped one's part.
class RowSpaceFit {
public:
    explicit RowSpaceFit(const Scaled& data) : Z_(Eigen::Index(data.X.rows), Eigen::Index(data.X.cols)) {
        const std::size_t rows = data.X.rows;
        for (std::size_t j = 0; j < data.X.cols; ++j) {
            for (std::size_t i = 0; i < rows; ++i) Z_(Eigen::Index(i), Eigen::Index(j)) = data.scales[j](data.X(i, j));
            Z_.col(Eigen::Index(j)).array() -= Z_.col(Eigen::Index(j)).mean();
        }
        y_.resize(Eigen::Index(rows));
        for (std::size_t i = 0; i < rows; ++i) y_(Eigen::Index(i)) = data.target(i);
        y_.array() -= y_.mean();
        variance_ = Z_.colwise().squaredNorm() / static_cast<double>(rows);
        K_ = Z_ * Z_.transpose();
    }

    // The coefficients of the kept columns (in their order).
    Result<std::vector<double>> coefficients(const std::vector<std::size_t>& kept) const {
        const auto n = static_cast<double>(Z_.rows());
        double trace = 0.0;
        for (std::size_t j : kept) trace += variance_(Eigen::Index(j));
        Eigen::MatrixXd C = K_ / n;
        C.diagonal().array() += singular_ridge(trace, kept.size());
        const Eigen::LLT<Eigen::MatrixXd> factor(C);
        if (factor.info() != Eigen::Success) return fail("Matrix is not positive definite");
        const Eigen::VectorXd alpha = factor.solve(y_) / n;
        std::vector<double> coef(kept.size());
        for (std::size_t a = 0; a < kept.size(); ++a) coef[a] = Z_.col(Eigen::Index(kept[a])).dot(alpha);
        return coef;
    }

    void drop(const std::vector<std::size_t>& columns) {
        for (std::size_t j : columns) K_.noalias() -= Z_.col(Eigen::Index(j)) * Z_.col(Eigen::Index(j)).transpose();
    }

private:
    Eigen::MatrixXd Z_;
    Eigen::VectorXd y_;
    Eigen::RowVectorXd variance_;  // of each column of Z
    Eigen::MatrixXd K_;            // ZZ' over the kept columns
};

Status check_fit_data(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_sample_count(X, y));
    VM_TRY(check_finite_input(X));
    return check_finite_input(y);
}

std::vector<std::size_t> flagged(const std::vector<bool>& flags) {
    std::vector<std::size_t> columns;
    for (std::size_t j = 0; j < flags.size(); ++j)
        if (flags[j]) columns.push_back(j);
    return columns;
}

}  // namespace

Result<NdArray<double, 2>> select_columns(const std::optional<std::vector<bool>>& support, MatrixView<double> X) {
    VM_TRY(check_fitted_as(support.has_value(), "Not fitted"));
    VM_TRY(check_feature_count(support->size(), X.cols));
    // The rows the selection was fitted on were finite: so must the rows it is applied to be.
    VM_TRY(check_finite_input(X));
    std::vector<std::size_t> kept = flagged(*support);
    NdArray<double, 2> out({X.rows, kept.size()});
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t c = 0; c < kept.size(); ++c) out.data[i * kept.size() + c] = X(i, kept[c]);
    return out;
}

Status RFE::fit(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_fit_data(X, y));
    const std::size_t n = X.cols;
    std::vector<bool> support(n, true);
    std::vector<std::uint64_t> ranking(n, 1);
    if (n > n_features_to_select) {
        if (step == 0) return fail("step must be at least 1");
        if (X.rows == 0) return fail("Input array is empty");
        const Scaled data(X, y);
        std::vector<std::size_t> kept = flagged(support);
        // Drops up to `step` of the kept columns with the smallest |coefficient| (ties: the
        // lower index first), ranked by how many were kept when the pass began.
        auto eliminate = [&](const std::vector<double>& coef) {
            const std::size_t r = kept.size(), k = std::min<std::uint64_t>(step, r - n_features_to_select);
            std::vector<std::size_t> order(r);
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return std::abs(coef[a]) < std::abs(coef[b]); });
            std::vector<std::size_t> dropped;
            for (std::size_t e = 0; e < k; ++e) {
                support[kept[order[e]]] = false;
                ranking[kept[order[e]]] = r;
                dropped.push_back(kept[order[e]]);
            }
            kept = flagged(support);
            return dropped;
        };
        if (kept.size() >= X.rows) {
            RowSpaceFit fit(data);
            while (kept.size() > n_features_to_select && kept.size() >= X.rows) {
                Result<std::vector<double>> coef = fit.coefficients(kept);
                VM_TRY(coef);
                fit.drop(eliminate(*coef));
            }
        }
        if (kept.size() > n_features_to_select) {
            // The moments of the columns still kept, at positions slot[j].
            const Array2<double> moments = data.moments(0, X.rows, kept);
            std::vector<std::size_t> slot(n);
            for (std::size_t c = 0; c < kept.size(); ++c) slot[kept[c]] = c;
            while (kept.size() > n_features_to_select) {
                std::vector<std::size_t> S(kept.size());
                for (std::size_t a = 0; a < kept.size(); ++a) S[a] = slot[kept[a]];
                Result<LinearFit> fit = fit_columns(moments, S);
                VM_TRY(fit);
                eliminate(fit->coef);
            }
        }
    }
    support_ = std::move(support);
    ranking_ = std::move(ranking);
    return {};
}

Status SequentialFeatureSelector::fit(MatrixView<double> X, VectorView<double> y) {
    const bool forward = direction == "forward";
    if (!forward && direction != "backward")
        return fail(format("direction must be \"forward\" or \"backward\", got \"{}\"", direction));
    if (cv < 2) return fail(format("cv must be at least 2, got {}", cv));
    VM_TRY(check_fit_data(X, y));
    if (X.rows < cv) return fail(format("Cannot split {} rows into {} folds", X.rows, cv));
    const std::size_t n = X.cols;
    // At least one column is kept: a selection of none leaves nothing to learn from.
    const std::size_t target =
        std::min<std::uint64_t>(n_features_to_select.value_or(std::max<std::size_t>(n / 2, 1)), n);
    // Forward starts from no column, backward from all of them.
    std::vector<bool> support(n, !forward);
    std::size_t count = forward ? 0 : n;
    if (count != target) {
        const FoldScores score(Scaled(X, y), cv);
        Result<double> current = score(flagged(support));
        VM_TRY(current);
        while (count != target) {
            std::size_t best = n;
            double best_score = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (support[j] == forward) continue;  // forward tries absent columns, backward present ones
                support[j] = forward;
                Result<double> candidate = score(flagged(support));
                support[j] = !forward;
                VM_TRY(candidate);
                if (best == n || *candidate > best_score) {
                    best = j;
                    best_score = *candidate;
                }
            }
            // Forward takes the best single column whatever it gains over none.
            if (tol && count > 0 && best_score - *current < *tol) break;
            support[best] = forward;
            count = forward ? count + 1 : count - 1;
            *current = best_score;
        }
    }
    support_ = std::move(support);
    return {};
}

}  // namespace velmoran::meta
