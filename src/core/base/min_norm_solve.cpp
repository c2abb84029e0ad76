#include "core/base/min_norm_solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/dense_svd.hpp"
#include "core/base/inverse_norm.hpp"

namespace velmoran {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// c minimising ‖z − M·c‖² + α‖c‖²: for α ≥ 0 as the least squares of M stacked on
// √α·I, from the singular values of its column-scaled form, leaving out those at
// most `rounding` times the largest; a negative α (which leaves MᵀM + αI positive
// definite) from M's own.
VectorXd svd_solve(const MatrixXd& M, const VectorXd& z, double alpha, double rounding) {
    const Index rows = M.rows(), q = M.cols();
    if (alpha < 0.0) {
        const Eigen::BDCSVD<MatrixXd> svd(M, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const VectorXd& sigma = svd.singularValues();
        VectorXd weights = svd.matrixU().transpose() * z;
        for (Index i = 0; i < sigma.size(); ++i) weights[i] *= sigma[i] / (sigma[i] * sigma[i] + alpha);
        return svd.matrixV() * weights;
    }
    const bool penalised = alpha > 0.0;
    MatrixXd A(rows + (penalised ? q : 0), q);
    VectorXd b = VectorXd::Zero(A.rows());
    A.topRows(rows) = M;
    b.head(rows) = z;
    if (penalised) A.bottomRows(q) = std::sqrt(alpha) * MatrixXd::Identity(q, q);
    VectorXd inv_e = A.colwise().norm().transpose().cwiseInverse();
    inv_e = inv_e.unaryExpr([](double v) { return std::isfinite(v) ? v : 0.0; });
    const Eigen::BDCSVD<MatrixXd> svd(A * inv_e.asDiagonal(), Eigen::ComputeThinU | Eigen::ComputeThinV);
    const VectorXd& sigma = svd.singularValues();  // descending
    VectorXd weights = svd.matrixU().transpose() * b;
    const double cut = sigma.size() > 0 ? sigma[0] * rounding : 0.0;
    for (Index i = 0; i < sigma.size(); ++i) weights[i] = sigma[i] > cut ? weights[i] / sigma[i] : 0.0;
    return inv_e.asDiagonal() * (svd.matrixV() * weights);
}

// Whether R with its columns scaled by `inv_norms` is plainly of full rank: its
// estimated condition, with room for the estimate's error, well inside 1 / rounding.
bool plainly_full_rank(const MatrixXd& R, const VectorXd& inv_norms, double rounding) {
    const MatrixXd S = R * inv_norms.asDiagonal();
    const auto upper = S.triangularView<Eigen::Upper>();
    const double inverse = inverse_one_norm(
        std::size_t(S.rows()), [&](VectorXd& v) { upper.solveInPlace(v); },
        [&](VectorXd& v) { upper.transpose().solveInPlace(v); });
    const double norm = S.cwiseAbs().colwise().sum().maxCoeff();
    return std::isfinite(inverse) && 10.0 * double(S.rows()) * norm * inverse * rounding < 1.0;
}

// The fit of a plainly full-rank R: by substitution, or for α > 0 from the factor
// of R stacked on √α·I.
VectorXd full_rank_solve(const MatrixXd& R, const VectorXd& z, double alpha) {
    if (alpha == 0.0) return R.triangularView<Eigen::Upper>().solve(z);
    const Index q = R.cols();
    MatrixXd stacked(2 * q, q + 1);
    stacked << R, z, std::sqrt(alpha) * MatrixXd::Identity(q, q), VectorXd::Zero(q);
    const Eigen::HouseholderQR<MatrixXd> qr(stacked);
    const MatrixXd& f = qr.matrixQR();
    return f.topLeftCorner(q, q).triangularView<Eigen::Upper>().solve(f.col(q).head(q));
}

}  // namespace

std::vector<Index> columns_in(const MatrixXd& null) {
    std::vector<Index> out;
    for (Index j = 0; j < null.rows(); ++j) {
        bool in = false;
        for (Index k = 0; k < null.cols() && !in; ++k)
            in = std::abs(null(j, k)) > 1e-6 * null.col(k).cwiseAbs().maxCoeff();
        if (in) out.push_back(j);
    }
    return out;
}

MinNormSolution min_norm_solve(const MatrixXd& R, const VectorXd& z, const VectorXd& raw_norms, double alpha,
                               double rounding) {
    const Index p = R.cols();
    MinNormSolution out;
    out.coef = VectorXd::Zero(p);
    // A column whose centred norm is at rounding level of its raw one is constant:
    // its coefficient is 0, the least-norm share of a direction the data do not move in.
    // The level is that of X's own values, a few units of their last place, not the
    // cut of the singular values: that grows with the rows, and at a million rows a
    // column at 1e9 that spreads by 0.2 would pass for constant.
    constexpr double constant_level = 16.0 * std::numeric_limits<double>::epsilon();
    std::vector<Index> live;
    VectorXd norms = R.colwise().norm().transpose();
    for (Index j = 0; j < p; ++j) {
        if (norms[j] > raw_norms[j] * constant_level) live.push_back(j);
        else out.collinear.push_back(j);
    }
    const Index q = Index(live.size());
    if (q == 0) return out;
    MatrixXd Rl(p, q);
    VectorXd inv_d(q);
    for (Index a = 0; a < q; ++a) {
        Rl.col(a) = R.col(live[a]);
        inv_d[a] = 1.0 / norms[live[a]];
    }
    if (q == p && alpha >= 0.0 && plainly_full_rank(R, inv_d, rounding)) {
        out.coef = full_rank_solve(R, z, alpha);
        return out;
    }
    // u = D·w with D the column norms, so Rs = R·D⁻¹ has unit columns.
    const Eigen::BDCSVD<MatrixXd> svd(Rl * inv_d.asDiagonal(), Eigen::ComputeThinV);
    const VectorXd& sigma = svd.singularValues();  // descending
    Index k = 0;
    while (k < q && sigma[q - 1 - k] <= sigma[0] * rounding) ++k;
    const MatrixXd null = svd.matrixV().rightCols(k);
    for (Index j : columns_in(null)) out.collinear.push_back(live[j]);
    std::sort(out.collinear.begin(), out.collinear.end());
    out.collinear.erase(std::unique(out.collinear.begin(), out.collinear.end()), out.collinear.end());
    if (alpha < 0.0 && k > 0) {  // the objective falls without end along the null directions
        out.positive = false;
        return out;
    }
    // w of least norm is orthogonal to R's null directions D⁻¹·null; Q spans the w
    // orthogonal to them, and the fit is solved within it.
    MatrixXd Q = MatrixXd::Identity(q, q);
    if (k > 0) {
        const Eigen::HouseholderQR<MatrixXd> qr(inv_d.asDiagonal() * null);
        Q = (qr.householderQ() * MatrixXd::Identity(q, q)).rightCols(q - k);
    }
    const MatrixXd M = Rl * Q;
    if (alpha < 0.0) {
        const Eigen::BDCSVD<MatrixXd> m_svd(M);
        const double smallest = m_svd.singularValues().size() ? m_svd.singularValues().tail(1)[0] : 0.0;
        if (!(smallest * smallest + alpha > 0.0)) {
            out.positive = false;
            return out;
        }
    }
    const VectorXd u = Q * svd_solve(M, z, alpha, rounding);
    for (Index a = 0; a < q; ++a) out.coef[live[a]] = u[a];
    return out;
}

}  // namespace velmoran
