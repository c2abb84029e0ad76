#include "core/decomposition/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/leading_eigen.hpp"
#include "core/decomposition/dense.hpp"

namespace velmoran {

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The Krylov route stops once each pair's residual is below this share of its
// own eigenvalue (a component then lies within 1e-9 of the exact one where its
// eigenvalue is 10 % from the others); eigenvalues below kFloor of the largest
// are measured against that floor, as rounding of the largest bounds their
// residuals.
constexpr double kResidual = 1e-10;
constexpr double kFloor = 1e-6;

// Below this size, or with at least one pair wanted in kDenseShare, the
// reduction to tridiagonal form (about s³ operations whatever k) costs less
// than the Krylov basis, which grows to several times k before close
// eigenvalues settle.
constexpr Index kDenseSize = 512;
constexpr Index kDenseShare = 16;

// Inverse iteration: eigenvalues closer than kCluster of the matrix's norm
// share a cluster, whose vectors are made orthogonal to each other as they
// are found; three solves take a start vector to the eigenvector.
constexpr double kCluster = 1e-3;
constexpr int kSolves = 3;

// T - λI, T symmetric tridiagonal, factored by Gaussian elimination with
// partial pivoting (rows i and i+1 may swap, which fills a second
// superdiagonal). Pivots smaller than `tiny` become `tiny`: T - λI is singular
// up to rounding when λ is an eigenvalue, and the solves then grow the
// eigenvector.
class ShiftedTridiagonal {
public:
    ShiftedTridiagonal(const VectorXd& diagonal, const VectorXd& off, double lambda, double tiny)
        : d_((diagonal.array() - lambda).matrix()),
          du_(off),
          du2_(VectorXd::Zero(off.size())),
          dl_(off),
          swapped_(std::size_t(off.size()), 0) {
        const Index n = d_.size();
        for (Index i = 0; i + 1 < n; ++i) {
            if (std::abs(d_[i]) >= std::abs(dl_[i])) {
                const double factor = d_[i] != 0.0 ? dl_[i] / d_[i] : 0.0;
                dl_[i] = factor;
                d_[i + 1] -= factor * du_[i];
            } else {
                const double factor = d_[i] / dl_[i];
                d_[i] = dl_[i];
                dl_[i] = factor;
                const double upper = du_[i];
                du_[i] = d_[i + 1];
                d_[i + 1] = upper - factor * d_[i + 1];
                if (i + 2 < n) {
                    du2_[i] = du_[i + 1];
                    du_[i + 1] = -factor * du_[i + 1];
                }
                swapped_[std::size_t(i)] = 1;
            }
        }
        for (Index i = 0; i < n; ++i)
            if (std::abs(d_[i]) < tiny) d_[i] = d_[i] < 0.0 ? -tiny : tiny;
    }

    // x ← (T - λI)⁻¹ x.
    void solve(Eigen::Ref<VectorXd> x) const {
        const Index n = d_.size();
        for (Index i = 0; i + 1 < n; ++i) {
            if (swapped_[std::size_t(i)]) {
                const double top = x[i];
                x[i] = x[i + 1];
                x[i + 1] = top - dl_[i] * x[i];
            } else {
                x[i + 1] -= dl_[i] * x[i];
            }
        }
        for (Index i = n - 1; i >= 0; --i) {
            double v = x[i];
            if (i + 1 < n) v -= du_[i] * x[i + 1];
            if (i + 2 < n) v -= du2_[i] * x[i + 2];
            x[i] = v / d_[i];
        }
    }

private:
    VectorXd d_, du_, du2_, dl_;
    std::vector<char> swapped_;
};

void fix_signs(MatrixXd& vectors) {
    for (Index c = 0; c < vectors.cols(); ++c) {
        auto v = vectors.col(c);
        Index largest = 0;
        for (Index i = 1; i < v.size(); ++i)
            if (std::abs(v(i)) > std::abs(v(largest))) largest = i;
        if (v(largest) < 0) v = -v;
    }
}

// G V by blocks of rows on the pool.
MatrixXd times(const MatrixXd& G, const MatrixXd& V) {
    MatrixXd out(G.rows(), V.cols());
    dense::for_row_blocks(std::size_t(G.rows()), [&](Index first, Index count) {
        out.middleRows(first, count).noalias() = G.middleRows(first, count) * V;
    });
    return out;
}

// Householder reduction G = Q T Qᵀ; the eigenvalues of T; inverse iteration on
// T for the k largest; Q applied to those; and a Rayleigh-Ritz step on their
// span, which settles the pairs within clusters.
SymmetricPairs through_tridiagonal(const MatrixXd& G, Index k, SeededRng& rng) {
    const Index s = G.rows();
    const Eigen::Tridiagonalization<MatrixXd> reduced(G);
    const VectorXd diagonal = reduced.diagonal(), off = reduced.subDiagonal();
    Eigen::SelfAdjointEigenSolver<MatrixXd> spectrum;
    spectrum.computeFromTridiagonal(diagonal, off, Eigen::EigenvaluesOnly);
    const VectorXd& ascending = spectrum.eigenvalues();

    double norm = 0.0;
    for (Index i = 0; i < s; ++i)
        norm = std::max(
            norm, std::abs(diagonal[i]) + (i > 0 ? std::abs(off[i - 1]) : 0.0) + (i + 1 < s ? std::abs(off[i]) : 0.0));
    const double tiny = std::max(kEpsilon * norm, std::numeric_limits<double>::min());
    const double apart = 10.0 * kEpsilon * norm, cluster = kCluster * norm;

    MatrixXd Z(s, k);
    Index cluster_start = 0;
    double previous = 0.0;
    for (Index j = 0; j < k; ++j) {
        double lambda = ascending[s - 1 - j];
        if (j > 0) {
            if (previous - lambda > cluster) cluster_start = j;
            // Equal eigenvalues would give the same solves: a small shift parts them.
            lambda = std::min(lambda, previous - apart);
        }
        previous = lambda;
        const ShiftedTridiagonal factors(diagonal, off, lambda, tiny);
        auto z = Z.col(j);
        for (Index i = 0; i < s; ++i) z[i] = rng.unit_f64() - 0.5;
        z.normalize();
        for (int solve = 0; solve < kSolves; ++solve) {
            factors.solve(z);
            for (int pass = 0; pass < 2; ++pass)
                z -= Z.middleCols(cluster_start, j - cluster_start) *
                     (Z.middleCols(cluster_start, j - cluster_start).transpose() * z);
            const double length = z.norm();
            if (!(length > 0.0) || !std::isfinite(length)) {
                for (Index i = 0; i < s; ++i) z[i] = rng.unit_f64() - 0.5;
                z.normalize();
            } else {
                z /= length;
            }
        }
    }
    MatrixXd V = reduced.matrixQ() * Z;
    // Orthonormal columns, then the Ritz pairs of their span.
    const Eigen::HouseholderQR<MatrixXd> qr(V);
    V = qr.householderQ() * MatrixXd::Identity(s, k);
    MatrixXd H = V.transpose() * times(G, V);
    H = (0.5 * (H + H.transpose())).eval();
    const Eigen::SelfAdjointEigenSolver<MatrixXd> ritz(H);
    SymmetricPairs pairs{V * ritz.eigenvectors().rowwise().reverse(), ritz.eigenvalues().reverse()};
    fix_signs(pairs.vectors);
    return pairs;
}

SymmetricPairs through_krylov(const MatrixXd& G, Index k, SeededRng& rng) {
    const Index s = G.rows();
    auto apply = [&](const MatrixXd& V, MatrixXd& GV) { GV = times(G, V); };
    auto residual = [](const MatrixXd& Y, const MatrixXd& GY, const VectorXd& values) {
        const double floor = kFloor * values.cwiseAbs().maxCoeff();
        double worst = 0.0;
        for (Index c = 0; c < Y.cols(); ++c) {
            const double r = (GY.col(c) - values(c) * Y.col(c)).norm() / std::max(std::abs(values(c)), floor);
            if (!(r <= worst)) worst = r;  // a NaN stays
        }
        return worst;
    };
    MatrixXd start(s, k);
    for (Index i = 0; i < s; ++i)
        for (Index c = 0; c < k; ++c) start(i, c) = rng.unit_f64() - 0.5;
    RitzPairs found = leading_eigenpairs(apply, std::move(start), residual, kResidual, rng);
    return {std::move(found.vectors), std::move(found.values)};
}

}  // namespace

SymmetricPairs leading_symmetric_pairs(const MatrixXd& G, Index k, SeededRng& rng) {
    const Index s = G.rows();
    if (s <= kDenseSize || kDenseShare * k >= s) return through_tridiagonal(G, k, rng);
    return through_krylov(G, k, rng);
}

}  // namespace velmoran
