#include "core/linear/wide_least_squares.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/blocked_cholesky.hpp"
#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_gram.hpp"
#include "core/base/validate.hpp"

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

// (K + αI)a = y − ȳ by a blocked Cholesky factorisation, w = Xcᵀa. With α = 0 and
// centred rows K is singular along the ones (the rows sum to zero), on which y − ȳ
// has no part: K + c·11ᵀ, with c the mean of K's diagonal, gives the same a where K
// is invertible. None when a pivot is not positive, or at rounding level (rows that
// others explain: the rank is then below n).
std::optional<Eigen::VectorXd> solve_by_factor(const RowSide& side, double alpha, bool centred) {
    Eigen::MatrixXd K = side.K;
    const Eigen::Index n = K.rows();
    if (alpha == 0.0 && centred) K.array() += K.trace() / double(n);
    K.diagonal().array() += alpha;
    const Eigen::VectorXd diagonal = K.diagonal();
    if (!cholesky_in_place(K)) return std::nullopt;
    for (Eigen::Index i = 0; i < n; ++i)
        if (K(i, i) * K(i, i) <= side.rounding * diagonal[i]) return std::nullopt;
    Eigen::VectorXd a = side.target;
    K.triangularView<Eigen::Lower>().solveInPlace(a);
    K.triangularView<Eigen::Lower>().transpose().solveInPlace(a);
    return a;
}

// The same from the eigenpairs of K, leaving out those at rounding level: a = Σᵢ
// uᵢ(uᵢ·(y − ȳ))/(λᵢ + α), which makes w the least-norm answer when α = 0.
Eigen::VectorXd solve_by_eigenpairs(const RowSide& side, double alpha) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(side.K);
    const Eigen::VectorXd& lambda = eigen.eigenvalues();
    const double cut = lambda.cwiseAbs().maxCoeff() * side.rounding;
    Eigen::VectorXd weights = eigen.eigenvectors().transpose() * side.target;
    for (Eigen::Index i = 0; i < weights.size(); ++i)
        weights[i] = lambda[i] > cut ? weights[i] / (lambda[i] + alpha) : 0.0;
    return eigen.eigenvectors() * weights;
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
    std::optional<Eigen::VectorXd> a = solve_by_factor(side, alpha, fit_intercept);
    if (!a) {
        if (overflowed) return fitted_overflow("coefficients");
        if (std::isnan(alpha)) return fail("Matrix is not positive definite");
        a = solve_by_eigenpairs(side, alpha);
    }
    const Solution solution = solution_of(side, *a, means, fit_intercept);
    std::vector<double> coef(solution.coef.begin(), solution.coef.end());
    if (overflowed && !(all_finite(coef) && std::isfinite(solution.intercept))) return fitted_overflow("coefficients");
    LinearFit fit;
    fit.coef = make_vector(std::move(coef));
    fit.intercept = solution.intercept;
    fit.impute_values = std::move(means);
    return fit;
}

}  // namespace velmoran
