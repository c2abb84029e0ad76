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

// The shift the p×p solve retries with when its matrix does not factorise.
constexpr double kRetryShift = 1e-8;

struct Solution {
    Eigen::VectorXd coef;
    double intercept = 0.0;
    bool overflowed = false;  // the products of the data were not finite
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

// Ridge on its n×n side: (Xc·Xcᵀ + αI)a = y − ȳ, w = Xcᵀa. None when a pivot of the
// factorisation is not positive.
std::optional<Solution> ridge_by_rows(MatrixView<double> X, const Eigen::VectorXd& y, const std::vector<double>& means,
                                      bool fit_intercept, double alpha) {
    const RowPanels W = working_rows(X, means, fit_intercept);
    const double y_mean = fit_intercept ? y.sum() / double(y.size()) : 0.0;
    Eigen::VectorXd a = y.array() - y_mean;
    Eigen::MatrixXd K = row_gram(W);
    Solution s;
    s.overflowed = !K.allFinite() || !a.allFinite();  // before alpha: NaN alpha is a setting, not an overflow
    K.diagonal().array() += alpha;
    if (!cholesky_in_place(K)) return std::nullopt;
    K.triangularView<Eigen::Lower>().solveInPlace(a);
    K.triangularView<Eigen::Lower>().transpose().solveInPlace(a);
    s.coef = transpose_times(W, a);
    s.intercept = fit_intercept ? y_mean - dot_in_order(means, s.coef) : 0.0;
    return s;
}

// (AᵀA + D)w = Aᵀy on its n×n side, for the design A = [1, X] (or X) and the diagonal
// D of the retry: `shift` for every coefficient, 1e-8 for the intercept. Scaling the
// constant column to k = √(shift / 1e-8) makes D = shift·I, with the intercept k times
// its scaled coefficient; then w = Aᵀ·Σᵢ uᵢ(uᵢ·y)/(λᵢ + shift) over the eigenpairs of
// A·Aᵀ, leaving out the eigenvalues at rounding level (directions A does not span).
Solution shifted_by_rows(MatrixView<double> X, const Eigen::VectorXd& y, const std::vector<double>& means,
                         bool fit_intercept, double shift) {
    const RowPanels W = working_rows(X, means, false);
    const double k2 = shift / kRetryShift;
    Eigen::MatrixXd K = row_gram(W);
    if (fit_intercept) K.array() += k2;
    Solution s;
    s.overflowed = !K.allFinite() || !y.allFinite();
    if (s.overflowed) {
        s.coef = Eigen::VectorXd::Constant(Eigen::Index(X.cols), std::numeric_limits<double>::quiet_NaN());
        return s;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(K);
    const Eigen::VectorXd& lambda = eigen.eigenvalues();
    const double columns = double(X.cols + (fit_intercept ? 1 : 0));
    const double cut =
        lambda.cwiseAbs().maxCoeff() * std::max(double(X.rows), columns) * std::numeric_limits<double>::epsilon();
    Eigen::VectorXd weights = eigen.eigenvectors().transpose() * y;
    for (Eigen::Index i = 0; i < weights.size(); ++i)
        weights[i] = lambda[i] > cut ? weights[i] / (lambda[i] + shift) : 0.0;
    const Eigen::VectorXd z = eigen.eigenvectors() * weights;
    s.coef = transpose_times(W, z);
    s.intercept = fit_intercept ? k2 * z.sum() : 0.0;
    return s;
}

}  // namespace

bool fewer_rows_than_coefficients(std::size_t rows, std::size_t cols, bool fit_intercept) {
    return rows < cols + (fit_intercept ? 1 : 0);
}

Result<LinearFit> fit_wide_least_squares(MatrixView<double> X, VectorView<double> y, std::vector<double> means,
                                         bool fit_intercept, std::optional<double> ridge_alpha) {
    const std::size_t n = X.rows;
    // The working rows, the n×n matrix and its factor or eigenvectors.
    require_memory({bytes_for<double>(n, X.cols), bytes_for<double>(n, n), bytes_for<double>(n, n)});
    const Eigen::VectorXd target = vector_of(y);
    std::optional<Solution> solution;
    // A positive alpha (or NaN, which propagates) makes the system positive definite.
    if (ridge_alpha && !(*ridge_alpha <= 0.0)) solution = ridge_by_rows(X, target, means, fit_intercept, *ridge_alpha);
    if (!solution) {  // the p×p solve's retry: its first factorisation fails on wide data
        const double shift = ridge_alpha.value_or(0.0) + kRetryShift;
        if (!(shift > 0.0)) return fail("Matrix is not positive definite");
        solution = shifted_by_rows(X, target, means, fit_intercept, shift);
    }
    std::vector<double> coef(solution->coef.begin(), solution->coef.end());
    if (solution->overflowed && !(all_finite(coef) && std::isfinite(solution->intercept)))
        return fitted_overflow("coefficients");
    LinearFit fit;
    fit.coef = make_vector(std::move(coef));
    fit.intercept = solution->intercept;
    fit.impute_values = std::move(means);
    return fit;
}

}  // namespace velmoran
