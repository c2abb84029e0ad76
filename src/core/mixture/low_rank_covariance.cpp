/*
 * Builds and scores the low-rank covariance. of_rows starts from the floor-only form that
 * scaled_identity returns, then replaces it with an orthonormal basis, an inverse variance per
 * basis column and the log-determinant. log_probs scores blocks of rows against a mean from those
 * three, and finite lets a caller refuse a covariance whose values overflowed.
 */
#include "core/mixture/low_rank_covariance.hpp"

#include <cmath>

#include "core/base/dense_svd.hpp"
#include "core/base/fault.hpp"
#include "core/mixture/gaussian_density.hpp"

namespace velmoran {

namespace {
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Index = Eigen::Index;
}  // namespace

LowRankCovariance LowRankCovariance::scaled_identity(std::size_t d, double floor) {
    LowRankCovariance out;
    out.d_ = d;
    out.floor_ = floor;
    out.basis_ = Array2<double>({d, 0});
    // With no basis columns all d eigenvalues equal floor, so the log-determinant is d·log(floor):
    // for d = 3 and floor = 0.5 that is 3·log 0.5.
    out.logdet_ = static_cast<double>(d) * std::log(floor);
    return out;
}

LowRankCovariance LowRankCovariance::of_rows(const Array2<double>& W, double mass, double floor) {
    const std::size_t m = W.shape[0], d = W.shape[1];
    check(m < d, "a low-rank covariance needs fewer rows than columns");
    LowRankCovariance out = scaled_identity(d, floor);
    // With no rows the scatter is zero and the result stays floor·I.
    if (m == 0) return out;
    // Wᵀ = Q·R with Q's m columns orthonormal, and R = U·diag(σ)·Zᵀ: then
    // WᵀW = (Q·U)·diag(σ²)·(Q·U)ᵀ, so V = Q·U.
    Eigen::MatrixXd Wt = Eigen::Map<const RowMatrix>(W.data.data(), Index(m), Index(d)).transpose();
    const Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(Wt);
    const Eigen::MatrixXd R = qr.matrixQR().topRows(Index(m)).triangularView<Eigen::Upper>();
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(R, Eigen::ComputeFullU);
    // Multiplying by the first m columns of the identity yields only the thin d x m factor, whose
    // columns span those of Wᵀ, without forming the whole d x d Q.
    const Eigen::MatrixXd Q = qr.householderQ() * Eigen::MatrixXd::Identity(Index(d), Index(m));
    out.basis_ = Array2<double>({d, m});
    Eigen::Map<RowMatrix>(out.basis_.data.data(), Index(d), Index(m)).noalias() = Q * svd.matrixU();
    out.inverse_.resize(m);
    // The d - m directions across the basis have variance floor alone; the loop below adds the log
    // variance of each basis direction.
    out.logdet_ = static_cast<double>(d - m) * std::log(out.floor_);
    const auto& sigma = svd.singularValues();
    for (std::size_t i = 0; i < m; ++i) {
        // Variance along basis column i, for example σ = 2, mass = 4, floor = 0.1 gives 4/4 + 0.1
        // = 1.1, stored as its inverse of about 0.909.
        const double variance = sigma[Index(i)] * sigma[Index(i)] / mass + floor;
        out.inverse_[i] = 1.0 / variance;
        out.logdet_ += std::log(variance);
    }
    return out;
}

bool LowRankCovariance::finite() const {
    if (!std::isfinite(floor_) || !std::isfinite(logdet_)) return false;
    for (double v : basis_.data)
        if (!std::isfinite(v)) return false;
    for (double v : inverse_)
        if (!std::isfinite(v)) return false;
    return true;
}

void LowRankCovariance::log_probs(const double* rows, std::size_t row_stride, std::size_t count, const double* mean,
                                  double* out, double* scratch) const {
    // Scratch is laid out for kBlock rows (diff first, along after kBlock·d values), so more rows
    // would overrun it.
    check(count >= 1 && count <= kBlock, "block of rows out of range");
    const std::size_t d = d_, r = rank();
    double* diff = scratch;                // count x d, then the part across the basis
    double* along = scratch + kBlock * d;  // count x r, coordinates along the basis
    for (std::size_t b = 0; b < count; ++b) {
        const double* x = rows + b * row_stride;
        for (std::size_t j = 0; j < d; ++j) diff[b * d + j] = x[j] - mean[j];
    }
    if (r > 0) {
        Eigen::Map<RowMatrix> D(diff, Index(count), Index(d));
        Eigen::Map<RowMatrix> A(along, Index(count), Index(r));
        const Eigen::Map<const RowMatrix> V(basis_.data.data(), Index(d), Index(r));
        A.noalias() = D * V;
        // After this D holds only each difference's part orthogonal to the basis, the part that
        // the floor alone scales.
        D.noalias() -= A * V.transpose();
    }
    const double constant = static_cast<double>(d) * kLn2Pi + logdet_;
    for (std::size_t b = 0; b < count; ++b) {
        double quad = 0.0;
        for (std::size_t i = 0; i < r; ++i) quad += along[b * r + i] * along[b * r + i] * inverse_[i];
        double across = 0.0;
        for (std::size_t j = 0; j < d; ++j) across += diff[b * d + j] * diff[b * d + j];
        // The squared distance is the along-basis coordinates weighted by their inverse variances
        // plus the across part divided by the floor.
        out[b] = -0.5 * (constant + (quad + across / floor_));
    }
}

}  // namespace velmoran
