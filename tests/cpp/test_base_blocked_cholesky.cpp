#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "core/base/blocked_cholesky.hpp"

namespace velmoran {
namespace {

using Eigen::MatrixXd;

// Blocks of 128 columns: 300 leaves a part block; the strict upper triangle holds a marker.
TEST(BlockedCholesky, MatchesTheUnblockedFactorAndLeavesTheUpperTriangle) {
    const MatrixXd B = MatrixXd::Random(300, 300);
    const MatrixXd A = B * B.transpose() + 300.0 * MatrixXd::Identity(300, 300);
    MatrixXd work = A;
    work.triangularView<Eigen::StrictlyUpper>().setConstant(-7.0);
    ASSERT_TRUE(cholesky_in_place(work));
    const MatrixXd expected = A.llt().matrixL();
    EXPECT_TRUE(MatrixXd(work.triangularView<Eigen::Lower>()).isApprox(expected, 1e-13));
    for (Eigen::Index j = 1; j < 300; ++j)
        for (Eigen::Index i = 0; i < j; ++i) ASSERT_EQ(work(i, j), -7.0);
}

TEST(BlockedCholesky, RefusesAMatrixThatIsNotPositiveDefinite) {
    MatrixXd A = MatrixXd::Identity(200, 200);
    A(150, 150) = -1.0;  // in the second block
    EXPECT_FALSE(cholesky_in_place(A));
}

}  // namespace
}  // namespace velmoran
