#include "core/decomposition/pls_wide.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/parallel.hpp"
#include "core/base/row_gram.hpp"
#include "core/base/validate.hpp"
#include "core/decomposition/dense.hpp"

namespace velmoran {

namespace {

using dense::RowMatrix;
using Eigen::Index;
using Eigen::MatrixXd;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// The Gram matrix of the rows holds an eigenvalue this fraction of the largest
// to a relative error of about 1e-5 (its rounding is a few ε of the largest):
// a solve through it is that close, and each step of refinement against the
// residual multiplies the error by as much again, so two steps reach rounding.
// Data with smaller eigenvalues take the orthogonal route.
constexpr double kResolved = 1e-10;
constexpr int kCorrections = 2;

// A ← H·A for the reflection H that maps the all-ones vector of length n onto
// -√n·e₀. For column-centred A, row 0 of H·A is zero up to rounding and rows
// 1 .. n-1 hold the coordinates of A's columns in an orthonormal basis of the
// vectors that sum to zero, so dropping row 0 drops exactly the direction that
// the centring annihilated.
void reflect_rows(Array2<double>& A) {
    const Index n = Index(A.shape[0]);
    Eigen::VectorXd w = Eigen::VectorXd::Ones(n);
    w[0] += std::sqrt(double(n));
    auto a = dense::map(A);
    const Eigen::RowVectorXd sums = w.transpose() * a;
    a.noalias() -= ((2.0 / w.squaredNorm()) * w) * sums;
}

// Rows 1 .. n-1 of a reflected matrix.
dense::ConstRowMap kept_rows(const Array2<double>& A) {
    return dense::ConstRowMap(A.data.data() + A.shape[1], Index(A.shape[0]) - 1, Index(A.shape[1]));
}

// Z Zᵀ through the rows' panels, which are freed before it returns.
MatrixXd gram_of_rows(dense::ConstRowMap Z) {
    RowPanels panels(std::size_t(Z.rows()), std::size_t(Z.cols()));
    parallel_for_each(0, panels.panels(), [&](std::size_t panel) {
        const Index first = Index(panel * RowPanels::kWidth), rows = Index(panels.rows_in(panel));
        for (Index k = 0; k < Z.cols(); ++k) {
            double* column = panels.column(panel, std::size_t(k));
            for (Index r = 0; r < rows; ++r) column[r] = Z(first + r, k);
        }
    });
    return row_gram(panels);
}

Array2<double> to_array(const RowMatrix& m) {
    Array2<double> out({std::size_t(m.rows()), std::size_t(m.cols())});
    dense::map(out) = m;
    return out;
}

// Zᵀ G⁻¹ Y through the Cholesky factor of G = Z Zᵀ, refined against the
// residual Y - Z B, so that the squared condition of Z, which the Gram matrix
// carries, does not reach the answer.
RowMatrix through_cholesky(dense::ConstRowMap Z, const Eigen::LLT<MatrixXd>& llt, dense::ConstRowMap Y) {
    RowMatrix B = Z.transpose() * llt.solve(MatrixXd(Y));
    for (int step = 0; step < kCorrections; ++step) {
        const MatrixXd residual = Y - Z * B;
        B.noalias() += Z.transpose() * llt.solve(residual);
    }
    return B;
}

// Z⁺ Y from Zᵀ = Q R and the SVD of R (small): exact to the condition of Z.
// Overwrites Z (rows 1 .. n-1 of Xc, in memory the columns of Zᵀ).
RowMatrix through_qr(Array2<double>& Xc, dense::ConstRowMap Y, double cut) {
    const Index m = Y.rows(), p = Index(Xc.shape[1]);
    Eigen::Map<MatrixXd> Zt(Xc.data.data() + p, p, m);
    const Eigen::HouseholderQR<Eigen::Ref<MatrixXd>> qr(Zt);
    const MatrixXd R = qr.matrixQR().topRows(m).triangularView<Eigen::Upper>();
    const Eigen::BDCSVD<MatrixXd> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXd& s = svd.singularValues();
    const double rounding = double(std::max(Xc.shape[0], Xc.shape[1])) * kEpsilon * (m > 0 ? s[0] : 0.0);
    Eigen::VectorXd inverse(m);
    for (Index i = 0; i < m; ++i) inverse[i] = s[i] * s[i] > cut && s[i] > rounding ? 1.0 / s[i] : 0.0;
    RowMatrix B = RowMatrix::Zero(p, Y.cols());
    B.topRows(m) = svd.matrixU() * (inverse.asDiagonal() * (svd.matrixV().transpose() * Y));
    B.applyOnTheLeft(qr.householderQ());
    return B;
}

}  // namespace

Result<Array2<double>> wide_pls_coefficients(Array2<double>& Xc, Array2<double>& Yc, double cut) {
    const std::size_t n = Xc.shape[0], p = Xc.shape[1], q = Yc.shape[1];
    if (n < 2) return Array2<double>({p, q});
    reflect_rows(Xc);
    reflect_rows(Yc);
    const std::size_t m = n - 1;
    const dense::ConstRowMap Z = kept_rows(Xc), Y = kept_rows(Yc);

    const MatrixXd G = gram_of_rows(Z);
    if (!G.allFinite()) return fitted_overflow("coefficients");

    // Eigenvalues at or below the cut count as zero; the Gram matrix fixes them
    // to within `blur`. Where all are clearly below the cut, nothing is kept;
    // where all are clearly above it and within kResolved of the largest, a
    // Cholesky solve gives the answer; else Z is factored itself.
    const Eigen::SelfAdjointEigenSolver<MatrixXd> spectrum(G, Eigen::EigenvaluesOnly);
    if (spectrum.info() == Eigen::Success) {
        const double smallest = spectrum.eigenvalues()[0], largest = spectrum.eigenvalues()[Index(m) - 1];
        const double blur = double(std::max(n, p)) * kEpsilon * largest;
        if (largest < cut - blur) return Array2<double>({p, q});
        if (smallest > cut + blur && smallest >= kResolved * largest) {
            const Eigen::LLT<MatrixXd> llt(G);
            if (llt.info() == Eigen::Success) return to_array(through_cholesky(Z, llt, Y));
        }
    }
    return to_array(through_qr(Xc, Y, cut));
}

}  // namespace velmoran
