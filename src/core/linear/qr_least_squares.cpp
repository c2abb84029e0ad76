#include "core/linear/qr_least_squares.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/base/format.hpp"
#include "core/base/inverse_norm.hpp"
#include "core/base/min_norm_solve.hpp"
#include "core/base/row_major.hpp"
#include "core/base/tall_qr.hpp"
#include "core/linear/cholesky.hpp"

namespace velmoran {

double rounding_of_rows(std::size_t rows, std::size_t cols) {
    return double(std::max(rows, cols)) * std::numeric_limits<double>::epsilon();
}

double normal_matrix_rounding(std::size_t rows, std::size_t p) {
    return std::numeric_limits<double>::epsilon() *
           (double(std::min<std::size_t>(rows, 256)) + double(rows) / 256.0 + 64.0 + double(p));
}

NormalEquationsCheck check_normal_equations(const Array2<double>& G, const Array2<double>& L, const Array2<double>& R,
                                            const Array2<double>& W, double yy, double penalty, std::size_t rows) {
    const std::size_t p = G.shape[0];
    // S = D⁻¹GD⁻¹ has a unit diagonal; S⁻¹v = D·G⁻¹·D·v from the factor.
    Eigen::VectorXd d(Eigen::Index(p), 1);
    for (std::size_t i = 0; i < p; ++i) d[Eigen::Index(i)] = std::sqrt(G.data[i * p + i]);
    if (!(d.minCoeff() > 0.0) || !d.allFinite()) return {false, INFINITY};
    auto solve = [&](Eigen::VectorXd& v) {
        Array2<double> B({p, 1});
        for (std::size_t i = 0; i < p; ++i) B.data[i] = d[Eigen::Index(i)] * v[Eigen::Index(i)];
        const Array2<double> x = cholesky_solve(L, B);
        for (std::size_t i = 0; i < p; ++i) v[Eigen::Index(i)] = d[Eigen::Index(i)] * x.data[i];
    };
    const double inverse = inverse_one_norm(p, solve, solve);
    double scaled_w = 0.0, explained = 0.0;
    for (std::size_t i = 0; i < p; ++i) {
        scaled_w += (d[Eigen::Index(i)] * W.data[i]) * (d[Eigen::Index(i)] * W.data[i]);
        explained += W.data[i] * R.data[i];
    }
    const double rss = yy - explained - penalty;
    // The entries of S are sums over blocks of row tiles of a few hundred: each is off
    // by about this much (relative to 1), and solving adds p·ε. The residual sum of
    // squares moves by at most ‖S⁻¹‖·‖E·w + f‖², E and f the errors of S and of R.
    const double e = normal_matrix_rounding(rows, p);
    const double error = e * (double(p) * std::sqrt(scaled_w) + std::sqrt(double(p) * yy));
    const double moved = inverse * error * error;
    // The coefficients move by about ‖S⁻¹‖·e relative to themselves, most along the
    // directions S barely holds, which a sum of squares does not see but new rows do.
    const double drift = inverse * e * std::sqrt(double(p));
    // Below 1e-16 of y's squares a residual is at the rounding of its fit.
    const bool hold = drift <= 1e-6 && std::isfinite(moved) && moved <= 1e-8 * std::max(rss, 1e-16 * yy);
    return {hold, std::isfinite(drift) ? drift : INFINITY};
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

Result<LinearFit> fit_qr_least_squares(MatrixView<double> X, VectorView<double> y, std::span<const double> means,
                                       double y_mean, std::span<const double> raw_norms, bool fit_intercept,
                                       std::optional<double> ridge_alpha) {
    const std::size_t d = X.cols, first = fit_intercept ? 1 : 0, width = d + first + 1;
    auto write_rows = [&](std::size_t lo, std::size_t hi, double* out) {
        copy_rows_into(X, lo, hi, out + first, width);
        for (std::size_t i = lo; i < hi; ++i) {
            double* row = out + (i - lo) * width;
            row[width - 1] = y[i];
            if (!fit_intercept) continue;
            row[0] = 1.0;
            for (std::size_t j = 0; j < d; ++j) row[1 + j] -= means[j];
            row[width - 1] -= y_mean;
        }
    };
    // [[r₀₀, r₀ᵀ, z₀], [0, R, z], [0, 0, ρ]]: the intercept's row is met exactly by its
    // own coefficient, so the others minimise ‖z − R·w‖² + α‖w‖².
    const Eigen::MatrixXd F = tall_qr_factor(X.rows, width, tall_qr_block_rows(X.rows, width), write_rows);
    const auto f = Eigen::Index(first), n = Eigen::Index(d);
    const Eigen::MatrixXd R = F.block(f, f, n, n);
    const Eigen::VectorXd z = F.block(f, n + f, n, 1);
    const Eigen::VectorXd raw = Eigen::Map<const Eigen::VectorXd>(raw_norms.data(), n);
    const MinNormSolution solution =
        min_norm_solve(R, z, raw, ridge_alpha.value_or(0.0), rounding_of_rows(X.rows, d + first));
    if (!solution.positive) {
        if (solution.collinear.empty()) return fail("Matrix is not positive definite");
        return fail(format("Matrix is not positive definite: alpha is negative and {} of X {} collinear",
                           column_list(solution.collinear), solution.collinear.size() == 1 ? "is" : "are"));
    }
    LinearFit fit;
    std::vector<double> coef(solution.coef.begin(), solution.coef.end());
    if (fit_intercept) {
        // y − ȳ = w₀ + Σ (x − mean)·w.
        const double w0 = (F(0, n + 1) - F.row(0).segment(1, n).dot(solution.coef)) / F(0, 0);
        double intercept = y_mean + w0;
        for (std::size_t j = 0; j < d; ++j) intercept -= means[j] * coef[j];
        fit.intercept = intercept;
    }
    fit.coef = make_vector(std::move(coef));
    return fit;
}

}  // namespace velmoran
