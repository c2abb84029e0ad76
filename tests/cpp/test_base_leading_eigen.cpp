/*
 * Checks leading_eigenpairs, which takes a callback that multiplies a block by the operator, a
 * start block, a residual callback and a tolerance, and returns Ritz pairs. Each test builds a
 * symmetric matrix with a chosen spectrum, so the expected pairs are known exactly. The returned
 * values must be the largest eigenvalues in descending order, and the vectors must be orthonormal
 * with each sign fixed. The cases are close eigenvalues, a repeated eigenvalue, dependent start
 * columns, a block as wide as the space, a width limit that cuts the basis short, and a NaN
 * operator that ends the run after one product.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "core/base/leading_eigen.hpp"
#include "core/base/rng.hpp"

namespace velmoran {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// The pairs of A found from `start`, judged by their residual on A relative to its norm.
RitzPairs pairs_of(const MatrixXd& A, MatrixXd start, double tolerance = 1e-12,
                   Eigen::Index width_limit = Eigen::NumTraits<Eigen::Index>::highest()) {
    // The operator is plain dense multiplication, written into the output block that the solver
    // passes in.
    auto apply = [&](const MatrixXd& X, MatrixXd& AX) { AX = A * X; };
    // Takes the worst column residual and divides it by A's Frobenius norm, so the tolerance is
    // relative to the scale of the matrix.
    auto residual = [&](const MatrixXd& Y, const MatrixXd& AY, const VectorXd& theta) {
        return (AY - Y * theta.asDiagonal()).colwise().norm().maxCoeff() / A.norm();
    };
    // A fixed seed keeps each run identical, which the bitwise comparison of the free and roomy
    // runs below relies on.
    auto rng = SeededRng::from_seed(1);
    return leading_eigenpairs(apply, std::move(start), residual, tolerance, rng, width_limit);
}

// Entries are unit draws shifted by 0.5, so they are centred on zero; the seed makes each block
// repeatable.
MatrixXd random_block(Eigen::Index n, Eigen::Index b, std::uint64_t seed) {
    auto rng = SeededRng::from_seed(seed);
    MatrixXd X(n, b);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index c = 0; c < b; ++c) X(i, c) = rng.unit_f64() - 0.5;
    return X;
}

// A = Q diag(values) Q^T for a random orthogonal Q.
MatrixXd with_spectrum(const VectorXd& values, std::uint64_t seed) {
    // The Q factor of a random square matrix is orthogonal, so Q diag(values) Q^T is symmetric and
    // has exactly these eigenvalues.
    const Eigen::HouseholderQR<MatrixXd> qr(random_block(values.size(), values.size(), seed));
    const MatrixXd Q = qr.householderQ();
    return Q * values.asDiagonal() * Q.transpose();
}

void expect_eigenpairs(const MatrixXd& A, const RitzPairs& pairs, const VectorXd& values) {
    ASSERT_EQ(pairs.values.size(), values.size());
    for (Eigen::Index c = 0; c < values.size(); ++c) {
        // The expected values are listed in descending order, which is the order the pairs must
        // come back in.
        EXPECT_NEAR(pairs.values(c), values(c), 1e-10);
        EXPECT_LT((A * pairs.vectors.col(c) - values(c) * pairs.vectors.col(c)).norm(), 1e-9);
        Eigen::Index largest = 0;
        // Eigenvectors are defined only up to sign, so the convention checked here is that the
        // entry of largest magnitude is positive.
        pairs.vectors.col(c).cwiseAbs().maxCoeff(&largest);
        EXPECT_GT(pairs.vectors(largest, c), 0.0);
    }
    // The returned vectors must be orthonormal as well as accurate.
    EXPECT_TRUE((pairs.vectors.transpose() * pairs.vectors).isIdentity(1e-12));
}

TEST(LeadingEigenpairs, ClosePairsOfALargeSpectrum) {
    VectorXd values = VectorXd::LinSpaced(120, 0.0, 1.0);
    // The top three eigenvalues are 2.0, 1.99 and 1.97; a block of width 2 has to separate 1.99
    // from 1.97 across a gap of only 0.02.
    values.tail(3) << 1.97, 1.99, 2.0;
    const MatrixXd A = with_spectrum(values, 3);
    expect_eigenpairs(A, pairs_of(A, random_block(120, 2, 4)), VectorXd{{2.0, 1.99}});
}

TEST(LeadingEigenpairs, AMultipleEigenvalueAsWideAsTheBlock) {
    VectorXd values = VectorXd::LinSpaced(60, 0.0, 1.0);
    // The top eigenvalue 3.0 has multiplicity three, which is exactly the block width.
    values.tail(3).setConstant(3.0);
    const MatrixXd A = with_spectrum(values, 5);
    expect_eigenpairs(A, pairs_of(A, random_block(60, 3, 6)), VectorXd::Constant(3, 3.0));
}

TEST(LeadingEigenpairs, DependentStartColumnsAreReplaced) {
    const MatrixXd A = with_spectrum(VectorXd{{4.0, 3.0, 2.0, 1.0}}, 7);
    MatrixXd start = random_block(4, 3, 8);
    // Column 1 is a multiple of column 0 and column 2 is zero, so only one start direction is
    // independent, yet three pairs must still come back.
    start.col(1) = 2.0 * start.col(0);
    start.col(2).setZero();
    expect_eigenpairs(A, pairs_of(A, start), VectorXd{{4.0, 3.0, 2.0}});
}

TEST(LeadingEigenpairs, ABlockAsWideAsTheSpaceIsExact) {
    const MatrixXd A = with_spectrum(VectorXd{{1.0, 5.0, -2.0}}, 9);
    // With a tolerance of 0 and a block spanning all three dimensions, the block holds every
    // eigenpair, including the negative one.
    expect_eigenpairs(A, pairs_of(A, random_block(3, 3, 10), 0.0), VectorXd{{5.0, 1.0, -2.0}});
}

TEST(LeadingEigenpairs, AWidthLimitStopsASlowBasisAndSaysSo) {
    // The whole spectrum crowds within 0.01 below the wanted value: no short basis resolves it.
    const MatrixXd A = with_spectrum(VectorXd::LinSpaced(300, 1.99, 2.0), 11);
    // A limit of 40 stops the basis early: the result is flagged as truncated and still has the
    // requested single column.
    const RitzPairs limited = pairs_of(A, random_block(300, 1, 12), 1e-12, 40);
    EXPECT_TRUE(limited.truncated);
    EXPECT_EQ(limited.vectors.cols(), 1);
    const RitzPairs converged = pairs_of(A, random_block(300, 1, 12));
    EXPECT_FALSE(converged.truncated);
    expect_eigenpairs(A, converged, VectorXd{{2.0}});
    // A limit the basis never reaches changes nothing.
    VectorXd values = VectorXd::LinSpaced(120, 0.0, 1.0);
    values.tail(2) << 1.5, 2.0;
    const MatrixXd B = with_spectrum(values, 13);
    // The same start with a limit of 100 must return the unlimited run's vectors bit for bit.
    const RitzPairs free = pairs_of(B, random_block(120, 2, 14)),
                    roomy = pairs_of(B, random_block(120, 2, 14), 1e-12, 100);
    EXPECT_FALSE(roomy.truncated);
    EXPECT_EQ(roomy.vectors, free.vectors);
}

TEST(LeadingEigenpairs, ANaNOperatorStopsAtTheFirstCheck) {
    // Every product is NaN, so every residual is NaN as well.
    const MatrixXd A = MatrixXd::Constant(50, 50, std::nan(""));
    int products = 0;
    auto apply = [&](const MatrixXd& X, MatrixXd& AX) {
        ++products;
        AX = A * X;
    };
    auto residual = [](const MatrixXd& Y, const MatrixXd& AY, const VectorXd& theta) {
        return (AY - Y * theta.asDiagonal()).norm();
    };
    auto rng = SeededRng::from_seed(1);
    leading_eigenpairs(apply, random_block(50, 2, 2), residual, 1e-10, rng);
    // Exactly one product shows that the solver stops at its first residual check and does not
    // keep iterating.
    EXPECT_EQ(products, 1);
}

}  // namespace
}  // namespace velmoran
