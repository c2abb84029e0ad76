/*
 * Scales a normal matrix C to unit diagonal, splits its spectrum into kept and near-null parts,
 * and solves within the kept part. separate_spectrum builds the SeparatedSpectrum that kept_solve
 * then reads.
 */
#include "core/linear/separated_rank.hpp"

#include <cmath>

namespace velmoran {

std::optional<SeparatedSpectrum> separate_spectrum(const Eigen::MatrixXd& C) {
    const Eigen::Index d = C.rows();
    SeparatedSpectrum out;
    out.scale = C.diagonal().cwiseSqrt();
    // d == 0 is tested first, so minCoeff is never taken of an empty vector, and a zero diagonal
    // fails the > 0 test.
    if (d == 0 || !C.allFinite() || !(out.scale.minCoeff() > 0.0)) return std::nullopt;
    const Eigen::VectorXd inverse = out.scale.cwiseInverse();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(inverse.asDiagonal() * C * inverse.asDiagonal());
    if (eigen.info() != Eigen::Success) return std::nullopt;
    const Eigen::VectorXd& lambda = eigen.eigenvalues();  // ascending
    out.largest = lambda[d - 1];
    Eigen::Index small = 0;
    while (small < d && lambda[small] < kGap * out.largest) ++small;
    if (small == 0 || small == d) return std::nullopt;
    out.kept_vectors = eigen.eigenvectors().rightCols(d - small);
    out.kept_values = lambda.tail(d - small);
    out.null = inverse.asDiagonal() * eigen.eigenvectors().leftCols(small);
    return out;
}

Eigen::VectorXd kept_solve(const SeparatedSpectrum& spectrum, const Eigen::VectorXd& b) {
    const Eigen::VectorXd scaled = b.cwiseQuotient(spectrum.scale);
    const Eigen::VectorXd weights = (spectrum.kept_vectors.transpose() * scaled).cwiseQuotient(spectrum.kept_values);
    return (spectrum.kept_vectors * weights).cwiseQuotient(spectrum.scale);
}

}  // namespace velmoran
