/*
 * Turns the moments of shifted rows into centred normal equations, solves them with min_norm_solve
 * under a rounding cut scaled to each column's unshifted size, and maps the solution back to
 * coefficients and an intercept in the original units. normal_matrix_rounding and
 * has_rounding_pivot give that cut and the test that sends a Cholesky factor here.
 */
#include "core/linear/collinear_least_squares.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <limits>
#include <string>

#include "core/base/format.hpp"
#include "core/base/min_norm_solve.hpp"

namespace velmoran {

double normal_matrix_rounding(std::size_t rows, std::size_t cols) {
    // For example, 1000 rows of 5 columns give 1000·ε ≈ 2.2e-13.
    return double(std::max(rows, cols)) * std::numeric_limits<double>::epsilon();
}

bool has_rounding_pivot(const Array2<double>& L, const Array2<double>& A, double rounding) {
    const std::size_t p = A.shape[0];
    for (std::size_t i = 0; i < p; ++i) {
        const double pivot = L.data[i * p + i];
        // The pivot is compared with the column's own diagonal, so scaling a column leaves the
        // test unchanged.
        if (pivot * pivot <= rounding * A.data[i * p + i]) return true;
    }
    return false;
}

namespace {

// "columns 2, 5 and 9" (the column numbers of X).
std::string column_list(const std::vector<Eigen::Index>& columns) {
    std::string out = columns.size() == 1 ? "column " : "columns ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += i + 1 == columns.size() ? " and " : ", ";
        out += std::to_string(columns[i]);
    }
    return out;
}

}  // namespace

Result<LinearFit> fit_collinear_least_squares(const Array2<double>& moments, const Array2<double>& raw,
                                              std::span<const double> shift, double y_shift, bool fit_intercept,
                                              std::optional<double> ridge_alpha, std::size_t rows) {
    // width counts the optional ones column, d columns of X and the y column; for example, width 5
    // with an intercept gives d = 3.
    const std::size_t first = fit_intercept ? 1 : 0, width = moments.shape[0], d = width - first - 1;
    auto m = [&](std::size_t i, std::size_t j) { return moments.data[i * width + j]; };
    // The centred normal equations: the shifted rows' moments less what their column
    // sums (the shift's rounding) leave.
    const double n = fit_intercept ? m(0, 0) : 1.0;
    auto sum = [&](std::size_t j) { return fit_intercept ? m(0, first + j) : 0.0; };
    Eigen::MatrixXd C(d, d), b(d, 1);
    Eigen::VectorXd raw_squares(d);
    for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t k = 0; k < d; ++k) C(j, k) = m(first + j, first + k) - sum(j) * sum(k) / n;
        b(j, 0) = m(first + j, width - 1) - sum(j) * sum(d) / n;
        // raw is square with the same layout as moments, so raw.shape[0] is its row stride.
        raw_squares[j] = raw.data[(first + j) * raw.shape[0] + first + j];
    }
    const MinNormSolution solution =
        min_norm_solve(C, b, raw_squares, ridge_alpha.value_or(0.0), normal_matrix_rounding(rows, d + first));
    if (!solution.positive) {
        if (solution.collinear.empty()) return fail("Matrix is not positive definite");
        return fail(format("Matrix is not positive definite: alpha is negative and {} of X {} collinear",
                           column_list(solution.collinear), solution.collinear.size() == 1 ? "is" : "are"));
    }
    LinearFit fit;
    std::vector<double> coef(d);
    double intercept = 0.0;
    if (fit_intercept) {
        // y − y_shift = c + Σ (x − shift)·w, c what the column sums leave.
        double c = sum(d);
        for (std::size_t j = 0; j < d; ++j) c -= sum(j) * solution.coef(j, 0);
        // c / n is the mean the centred solve leaves in the shifted y.
        intercept = y_shift + c / n;
    }
    for (std::size_t j = 0; j < d; ++j) {
        coef[j] = solution.coef(j, 0);
        // This moves the intercept from shifted x back to unshifted x.
        if (fit_intercept) intercept -= shift[j] * coef[j];
    }
    fit.coef = make_vector(std::move(coef));
    fit.intercept = intercept;
    return fit;
}

}  // namespace velmoran
