#include "core/decomposition/pls_least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/base/dense_svd.hpp"
#include "core/base/matrix_product.hpp"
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
// A rank found by pivoting is taken where the singular values it keeps are above
// kConditioned of the largest and the trailing block it drops is below kGap of
// the smallest kept one: the answer then differs from the truncated SVD's by
// about that share.
constexpr double kConditioned = 1e-6;
constexpr double kGap = 1e-10;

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
MatrixXd outer_gram(dense::ConstRowMap Z) {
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

// Zᵀ Z through blocks of rows of a fixed size, so that it does not depend on the pool.
MatrixXd inner_gram(dense::ConstRowMap Z) {
    constexpr std::size_t kBlockRows = 256;
    const std::size_t width = std::size_t(Z.cols());
    const Array2<double> G =
        gram_of_rows(std::size_t(Z.rows()), width, kBlockRows, [&](std::size_t lo, std::size_t hi, double* out) {
            if (hi > lo) std::memcpy(out, Z.data() + lo * width, sizeof(double) * (hi - lo) * width);
        });
    return MatrixXd(dense::map(G));
}

Array2<double> to_array(const RowMatrix& m) {
    Array2<double> out({std::size_t(m.rows()), std::size_t(m.cols())});
    dense::map(out) = m;
    return out;
}

// Z⁺ Y through the Cholesky factor of the smaller Gram matrix G (Z Zᵀ where Z
// has fewer rows than columns, else Zᵀ Z), refined against the residual
// Y - Z B, so that the squared condition of Z, which G carries, does not reach
// the answer.
RowMatrix through_cholesky(dense::ConstRowMap Z, const Eigen::LLT<MatrixXd>& llt, dense::ConstRowMap Y) {
    const bool wide = Z.rows() < Z.cols();
    auto solve = [&](const MatrixXd& R) -> RowMatrix {
        if (wide) return Z.transpose() * llt.solve(R);
        return llt.solve(MatrixXd(Z.transpose() * R));
    };
    RowMatrix B = solve(MatrixXd(Y));
    for (int step = 0; step < kCorrections; ++step) {
        const MatrixXd residual = Y - Z * B;
        B.noalias() += solve(residual);
    }
    return B;
}

// 1 / s for the singular values s (descending) kept: s² above the cut and s
// above rounding of the largest.
Eigen::VectorXd kept_inverse(const Eigen::VectorXd& s, std::size_t n, std::size_t p, double cut) {
    const double rounding = double(std::max(n, p)) * kEpsilon * (s.size() > 0 ? s[0] : 0.0);
    Eigen::VectorXd inverse(s.size());
    for (Index i = 0; i < s.size(); ++i) inverse[i] = s[i] * s[i] > cut && s[i] > rounding ? 1.0 / s[i] : 0.0;
    return inverse;
}

// Z⁺ Y from Zᵀ = Q R and the SVD of R (small): exact to the condition of Z.
// Overwrites Z (rows 1 .. n-1 of Xc, in memory the columns of Zᵀ).
RowMatrix wide_through_qr(Array2<double>& Xc, dense::ConstRowMap Y, double cut) {
    const Index m = Y.rows(), p = Index(Xc.shape[1]);
    Eigen::Map<MatrixXd> Zt(Xc.data.data() + p, p, m);
    const Eigen::HouseholderQR<Eigen::Ref<MatrixXd>> qr(Zt);
    const MatrixXd R = qr.matrixQR().topRows(m).triangularView<Eigen::Upper>();
    const Eigen::BDCSVD<MatrixXd> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXd inverse = kept_inverse(svd.singularValues(), Xc.shape[0], Xc.shape[1], cut);
    RowMatrix B = RowMatrix::Zero(p, Y.cols());
    B.topRows(m) = svd.matrixU() * (inverse.asDiagonal() * (svd.matrixV().transpose() * Y));
    B.applyOnTheLeft(qr.householderQ());
    return B;
}

// Z⁺ Y from Z = Q R and the SVD of R (p x p), for Z with at least as many rows
// as columns.
RowMatrix tall_through_qr(dense::ConstRowMap Z, dense::ConstRowMap Y, std::size_t n, double cut) {
    const Index p = Z.cols();
    const Eigen::HouseholderQR<MatrixXd> qr(Z);
    const MatrixXd R = qr.matrixQR().topRows(p).triangularView<Eigen::Upper>();
    const Eigen::BDCSVD<MatrixXd> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::VectorXd inverse = kept_inverse(svd.singularValues(), n, std::size_t(p), cut);
    MatrixXd QtY = Y;
    QtY.applyOnTheLeft(qr.householderQ().transpose());
    return svd.matrixV() * (inverse.asDiagonal() * (svd.matrixU().transpose() * QtY.topRows(p)));
}

// Whether the Cholesky factor of G shows an eigenvalue below kResolved of the
// largest, which rules the Cholesky route out: a pivot's square bounds G's
// smallest eigenvalue from above, a diagonal entry its largest from below.
bool unresolved(const MatrixXd& G, const Eigen::LLT<MatrixXd>& llt) {
    if (llt.info() != Eigen::Success) return true;
    const MatrixXd& L = llt.matrixLLT();
    const double smallest_pivot = L.diagonal().cwiseAbs2().minCoeff();
    return smallest_pivot < kResolved * G.diagonal().maxCoeff();
}

// Z⁺ Y from a complete orthogonal decomposition, where pivoting finds a clear
// rank below full: the trailing block it drops is at rounding level, below the
// cut of kept_inverse, and the singular values it keeps are well apart from it
// and from the largest, so the truncated SVD keeps the same ones. None where
// the data show no such rank.
std::optional<RowMatrix> through_clear_rank(dense::ConstRowMap Z, dense::ConstRowMap Y, std::size_t n, double cut) {
    const Index rows = Z.rows(), cols = Z.cols(), size = std::min(rows, cols);
    const double rounding = double(std::max(n, std::size_t(cols))) * kEpsilon;
    Eigen::CompleteOrthogonalDecomposition<MatrixXd> cod(rows, cols);
    cod.setThreshold(rounding);
    cod.compute(Z);
    const Index rank = cod.rank();
    if (rank == 0 || rank == size) return std::nullopt;
    // Rows from `rank` on hold the dropped block above their diagonal (Householder
    // vectors below it); the leading rank x rank triangle is T of Z = Q [T 0] Vᵀ.
    const MatrixXd& R = cod.matrixQTZ();
    double dropped = 0.0;
    for (Index i = rank; i < size; ++i) dropped += R.row(i).tail(cols - i).squaredNorm();
    dropped = std::sqrt(dropped);
    const MatrixXd T_inverse =
        R.topLeftCorner(rank, rank).triangularView<Eigen::Upper>().solve(MatrixXd::Identity(rank, rank));
    const double kept = 1.0 / T_inverse.norm() - dropped;  // at most Z's rank-th singular value
    const double largest = Z.norm();                       // at least its largest
    if (!(dropped <= rounding * cod.maxPivot() && dropped <= kGap * kept && kept >= kConditioned * largest &&
          kept * kept > cut))
        return std::nullopt;
    RowMatrix B = cod.solve(MatrixXd(Y));
    for (int step = 0; step < kCorrections; ++step) B.noalias() += cod.solve(MatrixXd(Y - Z * B));
    return B;
}

}  // namespace

Result<Array2<double>> min_norm_coefficients(Array2<double>& Xc, Array2<double>& Yc, double cut) {
    const std::size_t n = Xc.shape[0], p = Xc.shape[1], q = Yc.shape[1];
    if (n < 2 || p == 0) return Array2<double>({p, q});
    reflect_rows(Xc);
    reflect_rows(Yc);
    const std::size_t m = n - 1;
    const bool wide = m < p;
    const dense::ConstRowMap Z = kept_rows(Xc), Y = kept_rows(Yc);

    const MatrixXd G = wide ? outer_gram(Z) : inner_gram(Z);
    if (!G.allFinite()) return fitted_overflow("coefficients");

    // Data whose factor rules the Cholesky route out, as collinear columns do,
    // take a rank found by pivoting where it is clear: cheaper than the spectrum
    // and the SVD below.
    const Eigen::LLT<MatrixXd> llt(G);
    if (unresolved(G, llt))
        if (auto B = through_clear_rank(Z, Y, n, cut)) return to_array(*B);

    // Eigenvalues at or below the cut count as zero; the Gram matrix fixes them
    // to within `blur`. Where all are clearly below the cut, nothing is kept;
    // where all are clearly above it and within kResolved of the largest, a
    // Cholesky solve gives the answer; else Z is factored itself.
    const Eigen::SelfAdjointEigenSolver<MatrixXd> spectrum(G, Eigen::EigenvaluesOnly);
    if (spectrum.info() == Eigen::Success) {
        const double smallest = spectrum.eigenvalues()[0], largest = spectrum.eigenvalues()[G.rows() - 1];
        const double blur = double(std::max(n, p)) * kEpsilon * largest;
        if (largest < cut - blur) return Array2<double>({p, q});
        if (smallest > cut + blur && smallest >= kResolved * largest && llt.info() == Eigen::Success)
            return to_array(through_cholesky(Z, llt, Y));
    }
    return to_array(wide ? wide_through_qr(Xc, Y, cut) : tall_through_qr(Z, Y, n, cut));
}

}  // namespace velmoran
