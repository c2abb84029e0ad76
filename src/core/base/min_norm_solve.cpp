#include "core/base/min_norm_solve.hpp"

#include <algorithm>
#include <cmath>

namespace velmoran {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

namespace {

// Z with M·Z = B from the eigenpairs of the symmetric M, leaving out eigenvalues at
// most `rounding` times the largest.
MatrixXd eigen_solve(const MatrixXd& M, const MatrixXd& B, double rounding) {
    const Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(M);
    const VectorXd& mu = eigen.eigenvalues();
    const double cut = mu.cwiseAbs().maxCoeff() * rounding;
    MatrixXd weights = eigen.eigenvectors().transpose() * B;
    for (Index i = 0; i < mu.size(); ++i) weights.row(i) *= mu[i] > cut ? 1.0 / mu[i] : 0.0;
    return eigen.eigenvectors() * weights;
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

MinNormSolution min_norm_solve(const MatrixXd& C, const MatrixXd& B, const VectorXd& raw, double alpha,
                               double rounding) {
    const Index p = C.rows();
    MinNormSolution out;
    out.coef = MatrixXd::Zero(p, B.cols());
    // A column whose centred squares are at rounding level of its raw ones is constant:
    // its coefficient is 0, the least-norm share of a direction the data do not move in.
    std::vector<Index> live;
    for (Index j = 0; j < p; ++j) {
        if (C(j, j) > raw[j] * rounding * rounding) live.push_back(j);
        else out.collinear.push_back(j);
    }
    const Index q = Index(live.size());
    if (q > 0) {
        // u = D·w with D² the diagonal of C, so S = D⁻¹CD⁻¹ has a unit diagonal.
        VectorXd inv_d(q);
        for (Index a = 0; a < q; ++a) inv_d[a] = 1.0 / std::sqrt(C(live[a], live[a]));
        MatrixXd S(q, q), Bs(q, B.cols());
        for (Index a = 0; a < q; ++a) {
            for (Index c = 0; c < q; ++c) S(a, c) = C(live[a], live[c]) * inv_d[a] * inv_d[c];
            Bs.row(a) = B.row(live[a]) * inv_d[a];
        }
        const Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(S);
        const VectorXd& lambda = eigen.eigenvalues();  // ascending
        const double cut = lambda[q - 1] * rounding;
        Index k = 0;
        while (k < q && lambda[k] <= cut) ++k;
        const MatrixXd null = eigen.eigenvectors().leftCols(k);
        for (Index j : columns_in(null)) out.collinear.push_back(live[j]);
        std::sort(out.collinear.begin(), out.collinear.end());
        out.collinear.erase(std::unique(out.collinear.begin(), out.collinear.end()), out.collinear.end());
        if (alpha < 0.0 && k > 0) {  // C + αI is negative along the null directions
            out.positive = false;
            return out;
        }
        // w of least norm is orthogonal to C's null directions D⁻¹·null: u orthogonal to
        // D⁻²·null. Q spans those u; the normal equations are solved within it.
        MatrixXd Q = MatrixXd::Identity(q, q);
        if (k > 0) {
            const Eigen::HouseholderQR<MatrixXd> qr(inv_d.cwiseAbs2().asDiagonal() * null);
            Q = (qr.householderQ() * MatrixXd::Identity(q, q)).rightCols(q - k);
        }
        MatrixXd M = S;
        M.diagonal() += alpha * inv_d.cwiseAbs2();
        M = Q.transpose() * M * Q;
        if (alpha < 0.0) {
            const Eigen::LLT<MatrixXd> factor(M);
            if (factor.info() != Eigen::Success) {
                out.positive = false;
                return out;
            }
        }
        const MatrixXd u = Q * eigen_solve(M, Q.transpose() * Bs, rounding);
        for (Index a = 0; a < q; ++a) out.coef.row(live[a]) = u.row(a) * inv_d[a];
    }
    return out;
}

}  // namespace velmoran
