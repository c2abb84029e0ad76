#include "core/linear/wide_least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "core/base/blocked_cholesky.hpp"
#include "core/base/dense_svd.hpp"
#include "core/base/inverse_norm.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_gram.hpp"
#include "core/base/validate.hpp"
#include "core/linear/qr_least_squares.hpp"
#include "core/linear/separated_rank.hpp"

namespace velmoran {
namespace {

struct Solution {
    Eigen::VectorXd coef;
    double intercept = 0.0;
};

// The rows of X with each NaN replaced by its column's value in `means`, less that
// value in every row when `centre`.
RowPanels working_rows(MatrixView<double> X, const std::vector<double>& means, bool centre) {
    RowPanels W(X.rows, X.cols);
    parallel_for_each(0, W.panels(), [&](std::size_t p) {
        const MatrixView<double> rows{&X(p * RowPanels::kWidth, 0), W.rows_in(p), X.cols, X.row_stride, X.col_stride};
        for (std::size_t k = 0; k < X.cols; ++k) {
            double* column = W.column(p, k);
            const double mean = means[k], shift = centre ? mean : 0.0;
            for (std::size_t r = 0; r < rows.rows; ++r) {
                const double x = rows(r, k);
                column[r] = (std::isnan(x) ? mean : x) - shift;
            }
        }
    });
    return W;
}

Eigen::VectorXd vector_of(VectorView<double> y) {
    Eigen::VectorXd out(Eigen::Index(y.size));
    for (std::size_t i = 0; i < y.size; ++i) out[Eigen::Index(i)] = y[i];
    return out;
}

double dot_in_order(const std::vector<double>& a, const Eigen::VectorXd& b) {
    double sum = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) sum += a[j] * b[Eigen::Index(j)];
    return sum;
}

// The rows (centred with an intercept), their n×n products K and the centred target.
struct RowSide {
    RowPanels W;
    Eigen::MatrixXd K;
    Eigen::VectorXd target;
    double y_mean = 0.0;
    double rounding = 0.0;  // the relative size of K's rounding
};

RowSide row_side(MatrixView<double> X, const Eigen::VectorXd& y, const std::vector<double>& means, bool fit_intercept) {
    RowSide side{working_rows(X, means, fit_intercept), {}, {}};
    side.y_mean = fit_intercept ? y.sum() / double(y.size()) : 0.0;
    side.target = y.array() - side.y_mean;
    side.K = row_gram(side.W);
    side.rounding = double(std::max(X.rows, X.cols + 1)) * std::numeric_limits<double>::epsilon();
    return side;
}

Solution solution_of(const RowSide& side, const Eigen::VectorXd& a, const std::vector<double>& means,
                     bool fit_intercept) {
    Solution s;
    s.coef = transpose_times(side.W, a);
    s.intercept = fit_intercept ? side.y_mean - dot_in_order(means, s.coef) : 0.0;
    return s;
}

// The factor of K + αI, for (K + αI)a = y − ȳ, by a blocked Cholesky factorisation.
// With α = 0 and centred rows K is singular along the ones (the rows sum to zero), on
// which y − ȳ has no part: K + c·11ᵀ, with c the mean of K's diagonal, gives the same
// a where K is invertible. None when a pivot is not positive, or at rounding level
// (rows that others explain: the rank is then below n).
struct RowFactor {
    Eigen::MatrixXd L;         // lower triangle
    Eigen::VectorXd diagonal;  // of the matrix factored
};

std::optional<RowFactor> factor_rows(const RowSide& side, double alpha, bool centred) {
    RowFactor f{side.K, {}};
    const Eigen::Index n = f.L.rows();
    if (alpha == 0.0 && centred) f.L.array() += side.K.trace() / double(n);
    f.L.diagonal().array() += alpha;
    f.diagonal = f.L.diagonal();
    if (!cholesky_in_place(f.L)) return std::nullopt;
    for (Eigen::Index i = 0; i < n; ++i)
        if (f.L(i, i) * f.L(i, i) <= side.rounding * f.diagonal[i]) return std::nullopt;
    return f;
}

Eigen::VectorXd solve_with(const RowFactor& f, Eigen::VectorXd b) {
    f.L.triangularView<Eigen::Lower>().solveInPlace(b);
    f.L.triangularView<Eigen::Lower>().transpose().solveInPlace(b);
    return b;
}

// How far the factored system's rounding can move a, relative to itself: the rounding
// of K's entries times the condition of K with its diagonal scaled to 1.
double drift_of(const RowFactor& f, std::size_t cols) {
    const auto n = std::size_t(f.L.rows());
    const Eigen::VectorXd d = f.diagonal.cwiseSqrt();
    auto solve = [&](Eigen::VectorXd& v) { v = d.cwiseProduct(solve_with(f, d.cwiseProduct(v))); };
    const double inverse = inverse_one_norm(n, solve, solve);
    const double drift = inverse * normal_matrix_rounding(cols, n) * std::sqrt(double(n));
    return std::isfinite(drift) ? drift : INFINITY;
}

// W·v, n values: each row's Σₖ W[i][k]·v[k], k ascending. Panels run on the pool.
Eigen::VectorXd rows_times(const RowPanels& W, const Eigen::VectorXd& v) {
    Eigen::VectorXd out(Eigen::Index(W.rows()));
    parallel_for_each(0, W.panels(), [&](std::size_t p) {
        double lanes[RowPanels::kWidth] = {};
        for (std::size_t k = 0; k < W.cols(); ++k) {
            const double* column = W.column(p, k);
            for (std::size_t r = 0; r < RowPanels::kWidth; ++r) lanes[r] += column[r] * v[Eigen::Index(k)];
        }
        for (std::size_t r = 0; r < W.rows_in(p); ++r) out[Eigen::Index(p * RowPanels::kWidth + r)] = lanes[r];
    });
    return out;
}

// Answers whose drift is at most this keep the factor's answer as it is.
constexpr double kHeldDrift = 1e-8;

// a refined from the rows while the system's rounding moves it by less than itself:
// each step solves, with the same factor, for what y − ȳ − (W·Wᵀ + αI)a leaves, with
// W·Wᵀa taken from the rows, not from K. The steps go on until they stop falling by
// half; false when they do not get below 1e-8 of a (see refine in least_squares.cpp).
bool refine(Eigen::VectorXd& a, const RowFactor& f, const RowSide& side, double alpha, double drift) {
    if (!(drift <= 1.0)) return false;
    double last = INFINITY;
    const std::size_t steps = std::clamp<std::size_t>(std::size_t(a.size()) / 4, 2, 10);
    for (std::size_t step = 0; step < steps; ++step) {
        const Eigen::VectorXd unmet = side.target - rows_times(side.W, transpose_times(side.W, a)) - alpha * a;
        const Eigen::VectorXd correction = solve_with(f, unmet);
        a += correction;
        const double size = correction.norm() / a.norm();
        if (!std::isfinite(size)) return false;
        if (size <= 1e-14) return true;
        if (size > 0.5 * last) return size <= 1e-8;
        last = size;
    }
    return last <= 1e-8;
}

// Wᵀ·M, d×k: [j][c] = Σᵢ W[i][j]·M[i][c], i ascending. Columns of W run on the pool
// when there is work enough for it.
Eigen::MatrixXd transpose_times_all(const RowPanels& W, const Eigen::MatrixXd& M) {
    const Eigen::MatrixXd Mt = M.transpose();  // row i of M contiguous
    Eigen::MatrixXd out(M.cols(), Eigen::Index(W.cols()));
    auto columns = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t j = lo; j < hi; ++j) {
            Eigen::VectorXd sum = Eigen::VectorXd::Zero(M.cols());
            for (std::size_t p = 0; p < W.panels(); ++p)
                for (std::size_t r = 0; r < W.rows_in(p); ++r)
                    sum += W.column(p, j)[r] * Mt.col(Eigen::Index(p * RowPanels::kWidth + r));
            out.col(Eigen::Index(j)) = sum;
        }
    };
    if (W.rows() * W.cols() * std::size_t(M.cols()) < (std::size_t{1} << 18)) columns(0, W.cols());
    else parallel_for(0, W.cols(), columns);
    return out.transpose();
}

// Wᵀ·u for a set of unit directions u (the columns of U): each one's own when they are
// few, else those of 8 fixed Gaussian combinations of them. A direction along which
// the rows are 1e-7 of their largest, where the combinations are all 1e-9, has weights
// below 1e-2 in all 8 of them: about 1e-17 of the time.
Eigen::MatrixXd null_images(const RowPanels& W, const Eigen::MatrixXd& U) {
    constexpr Eigen::Index kSketch = 8;
    if (U.cols() <= kSketch) return transpose_times_all(W, U);
    std::mt19937_64 random(20240531);
    auto uniform = [&] { return (double(random() >> 11) + 0.5) * 0x1.0p-53; };
    Eigen::MatrixXd G(U.cols(), kSketch);
    for (Eigen::Index i = 0; i < G.size(); ++i)
        G.data()[i] = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    return transpose_times_all(W, U * G);
}

// How many of K's eigenvalues (ascending) lie below kGap of the largest: 0 when
// none or all do, or the largest is not above 0.
Eigen::Index split_off_count(const Eigen::VectorXd& lambda) {
    const Eigen::Index n = lambda.size();
    const double largest = lambda[n - 1];
    Eigen::Index small = 0;
    while (small < n && lambda[small] < kGap * largest) ++small;
    return small == n || !(largest > 0.0) ? 0 : small;
}

// Along a unit eigenvector u of K, ‖Wᵀu‖² is its eigenvalue up to K's rounding (of
// its trace) and the solver's. A split-off eigenvalue far above those and the null
// level fails the rows' measurement whatever its vector: then the vectors, most of
// the decomposition's cost, are not worth forming (as for rows whose singular
// values fall evenly far below the largest).
bool split_off_may_be_null(const Eigen::VectorXd& lambda, Eigen::Index small, const RowSide& side) {
    const double largest = lambda[lambda.size() - 1];
    const double rounding = 16.0 * side.rounding * side.K.trace();
    return lambda[small - 1] <= 1e4 * (kNullLevel * kNullLevel * largest + rounding);
}

// The same from the eigenpairs of K when its spectrum splits cleanly (see
// separated_rank.hpp) and the rows are null along the split-off eigenvectors,
// measured as ‖Wᵀu‖: a = Σ over the kept uᵢ(uᵢ·(y − ȳ))/(λᵢ + α), which makes w the
// least-norm answer when α = 0. None when they do not split so.
std::optional<Eigen::VectorXd> solve_by_eigenpairs(const RowSide& side, double alpha) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(side.K, Eigen::EigenvaluesOnly);
    const Eigen::Index values_split = split_off_count(eigen.eigenvalues());
    if (values_split == 0 || !split_off_may_be_null(eigen.eigenvalues(), values_split, side)) return std::nullopt;
    eigen.compute(side.K, Eigen::ComputeEigenvectors);
    const Eigen::VectorXd& lambda = eigen.eigenvalues();  // ascending
    const Eigen::Index n = lambda.size(), small = split_off_count(lambda);
    const double largest = lambda[n - 1];
    if (small == 0) return std::nullopt;
    if (!(null_images(side.W, eigen.eigenvectors().leftCols(small)).colwise().squaredNorm().maxCoeff() <=
          kNullLevel * kNullLevel * largest))
        return std::nullopt;
    Eigen::VectorXd weights = eigen.eigenvectors().transpose() * side.target;
    for (Eigen::Index i = 0; i < n; ++i) weights[i] = i >= small ? weights[i] / (lambda[i] + alpha) : 0.0;
    return Eigen::VectorXd(eigen.eigenvectors() * weights);
}

// Whether the lower-triangular T is plainly of full rank: its smallest singular value,
// from a few steps of inverse iteration on TᵀT (which find one at rounding level at
// once), a hundred times above `rounding` of its Frobenius norm (at least its largest).
bool plainly_full_rank(const Eigen::MatrixXd& T, double rounding) {
    const auto lower = T.triangularView<Eigen::Lower>();
    Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(T.rows(), 1.0, 2.0);
    double inverse_square = 0.0;  // ‖(TᵀT)⁻¹‖₂, from below
    for (int step = 0; step < 8 && std::isfinite(inverse_square); ++step) {
        v /= v.norm();
        lower.solveInPlace(v);
        lower.transpose().solveInPlace(v);
        inverse_square = v.norm();
    }
    return std::isfinite(inverse_square) && 100.0 * T.norm() * std::sqrt(inverse_square) * rounding < 1.0;
}

// Rows that K cannot resolve (singular values far below the largest, or null only
// at their own rounding): from a QR factor of Wᵀ = Q·R, so W = Rᵀ·Qᵀ and w = Q·u,
// u the least-norm minimiser of ‖t − Rᵀu‖² + α‖u‖², t = y − ȳ. Centred rows sum to
// zero but for their rounding: a reflection H that takes the ones to the last row
// leaves H·W a last row at rounding level, which is dropped (as the intercept's
// equation). Plainly full-rank Rᵀ with α = 0 is solved by substitution, others from
// its singular values, those at most max(n, d)·ε of the largest left out (as
// lstsq). Returns w itself.
Eigen::VectorXd solve_by_qr(const RowSide& side, double alpha, bool centred, std::size_t cols) {
    const auto n = Eigen::Index(side.W.rows()), d = Eigen::Index(side.W.cols());
    Eigen::MatrixXd Wt(d, n);
    for (std::size_t p = 0; p < side.W.panels(); ++p)
        for (Eigen::Index k = 0; k < d; ++k)
            for (std::size_t r = 0; r < side.W.rows_in(p); ++r)
                Wt(k, Eigen::Index(p * RowPanels::kWidth + r)) = side.W.column(p, std::size_t(k))[r];
    Eigen::VectorXd t = side.target;
    Eigen::Index m = n;
    if (centred) {
        Eigen::VectorXd v = Eigen::VectorXd::Constant(n, 1.0 / std::sqrt(double(n)));
        v[n - 1] -= 1.0;
        const double beta = 2.0 / v.squaredNorm();
        if (std::isfinite(beta)) {
            Wt -= (beta * (Wt * v)) * v.transpose();
            t -= (beta * v.dot(t)) * v;
            m = n - 1;
        }
    }
    Eigen::VectorXd w = Eigen::VectorXd::Zero(d);
    if (m == 0) return w;
    Eigen::Ref<Eigen::MatrixXd> rows = Wt.leftCols(m);
    Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(rows);
    const Eigen::MatrixXd Rt = qr.matrixQR().topLeftCorner(m, m).triangularView<Eigen::Upper>().transpose();
    const double rounding = rounding_of_rows(std::size_t(n), cols);
    if (alpha == 0.0 && plainly_full_rank(Rt, rounding)) {
        w.head(m) = Rt.triangularView<Eigen::Lower>().solve(t.head(m));
    } else {
        const Eigen::BDCSVD<Eigen::MatrixXd> svd(Rt, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const Eigen::VectorXd& sigma = svd.singularValues();  // descending
        const double cut = sigma.size() > 0 ? sigma[0] * rounding : 0.0;
        Eigen::VectorXd weights = svd.matrixU().transpose() * t.head(m);
        for (Eigen::Index i = 0; i < sigma.size(); ++i)
            weights[i] = sigma[i] > cut ? weights[i] * sigma[i] / (sigma[i] * sigma[i] + alpha) : 0.0;
        w.head(m) = svd.matrixV() * weights;
    }
    return qr.householderQ() * w;
}

}  // namespace

bool fewer_rows_than_coefficients(std::size_t rows, std::size_t cols, bool fit_intercept) {
    return rows < cols + (fit_intercept ? 1 : 0);
}

Result<LinearFit> fit_wide_least_squares(MatrixView<double> X, VectorView<double> y, std::vector<double> means,
                                         bool fit_intercept, std::optional<double> ridge_alpha) {
    const std::size_t n = X.rows;
    const double alpha = ridge_alpha.value_or(0.0);
    // The p×p matrix is singular: with a negative alpha, negative on what X does not span.
    if (alpha < 0.0) return fail("Matrix is not positive definite");
    // The working rows, the n×n matrix, its factor or eigenvectors.
    require_memory({bytes_for<double>(n, X.cols), bytes_for<double>(n, n), bytes_for<double>(n, n)});
    const RowSide side = row_side(X, vector_of(y), means, fit_intercept);
    const bool overflowed = !side.K.allFinite() || !side.target.allFinite();  // before alpha: NaN is a setting
    std::optional<Eigen::VectorXd> a;
    if (const std::optional<RowFactor> factor = factor_rows(side, alpha, fit_intercept)) {
        a = solve_with(*factor, side.target);
        const double drift = overflowed ? 0.0 : drift_of(*factor, X.cols);
        if (drift > kHeldDrift && !refine(*a, *factor, side, alpha, drift)) a.reset();
    } else if (overflowed) {
        return fitted_overflow("coefficients");
    }
    if (!a && std::isnan(alpha)) return fail("Matrix is not positive definite");
    // Rows that others explain (the factor's usual failure) keep the eigenpairs when
    // they split cleanly; the rest take the QR factor.
    if (!a) a = solve_by_eigenpairs(side, alpha);
    Solution solution;
    if (a) {
        solution = solution_of(side, *a, means, fit_intercept);
    } else {
        // d×n more values for Wᵀ and its factor, n×n for the singular vectors
        require_memory({bytes_for<double>(n, X.cols), bytes_for<double>(n, n), bytes_for<double>(n, n)});
        solution.coef = solve_by_qr(side, alpha, fit_intercept, X.cols + (fit_intercept ? 1 : 0));
        solution.intercept = fit_intercept ? side.y_mean - dot_in_order(means, solution.coef) : 0.0;
    }
    std::vector<double> coef(solution.coef.begin(), solution.coef.end());
    if (overflowed && !(all_finite(coef) && std::isfinite(solution.intercept))) return fitted_overflow("coefficients");
    LinearFit fit;
    fit.coef = make_vector(std::move(coef));
    fit.intercept = solution.intercept;
    fit.impute_values = std::move(means);
    return fit;
}

}  // namespace velmoran
