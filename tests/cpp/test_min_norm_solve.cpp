#include "core/base/min_norm_solve.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace velmoran {
namespace {

// R and the first entries of Qᵀy from a QR of X.
std::pair<Eigen::MatrixXd, Eigen::VectorXd> factor_of(const Eigen::MatrixXd& X, const Eigen::VectorXd& y) {
    Eigen::MatrixXd Xy(X.rows(), X.cols() + 1);
    Xy << X, y;
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(Xy);
    const Eigen::Index p = X.cols();
    Eigen::MatrixXd R = qr.matrixQR().topLeftCorner(p, p).triangularView<Eigen::Upper>();
    return {R, qr.matrixQR().col(p).head(p)};
}

// Columns a, 1000·a and c with y = a + c: the least-norm share of a and 1000·a is
// 1/(1 + 10⁶) and 1000/(1 + 10⁶), whatever the scale of the second column.
TEST(MinNormSolve, SharesACoefficientAmongColumnsOfOneDirectionByLeastNorm) {
    Eigen::MatrixXd X(5, 3);
    X << 1, 1000, 0.5, 2, 2000, -1, -1, -1000, 2, 0.5, 500, 0, 3, 3000, 1;
    const Eigen::VectorXd y = X.col(0) + X.col(2);
    const auto [R, z] = factor_of(X, y);
    const Eigen::VectorXd norms = X.colwise().norm().transpose();
    const double rounding = 5 * std::numeric_limits<double>::epsilon();
    const MinNormSolution s = min_norm_solve(R, z, norms, 0.0, rounding);
    ASSERT_TRUE(s.positive);
    EXPECT_NEAR(s.coef[0], 1 / (1 + 1e6), 1e-12);
    EXPECT_NEAR(s.coef[1], 1000 / (1 + 1e6), 1e-9);
    EXPECT_NEAR(s.coef[2], 1.0, 1e-9);
    EXPECT_EQ(s.collinear, (std::vector<Eigen::Index>{0, 1}));

    const MinNormSolution negative = min_norm_solve(R, z, norms, -1e-3, rounding);
    EXPECT_FALSE(negative.positive);
    EXPECT_EQ(negative.collinear, (std::vector<Eigen::Index>{0, 1}));
}

// A zero column is left at 0, and the others solved as without it.
TEST(MinNormSolve, LeavesAZeroColumnAtZero) {
    Eigen::MatrixXd R(2, 2);
    R << 2, 0, 0, 0;
    const MinNormSolution s = min_norm_solve(R, Eigen::Vector2d(4, 0), Eigen::Vector2d(2, 0), 0.0, 1e-15);
    EXPECT_EQ(s.coef[0], 2.0);
    EXPECT_EQ(s.coef[1], 0.0);
    EXPECT_EQ(s.collinear, (std::vector<Eigen::Index>{1}));
}

// Columns at 1e9 over a million rows that spread by 0.2 and 0.1 (their centred norms
// 200 and 100, their raw ones 1e12) are far from constant: they keep their
// coefficients, though their spread is below the rows times the rounding of 1e9.
TEST(MinNormSolve, KeepsColumnsThatSpreadLittleBesideTheirSize) {
    Eigen::MatrixXd R(2, 2);
    R << 200, 20, 0, 100;
    const Eigen::Vector2d coef(0.5, -3.0);
    const Eigen::VectorXd z = R * coef;
    const double rounding = 1e6 * std::numeric_limits<double>::epsilon();
    const MinNormSolution s = min_norm_solve(R, z, Eigen::Vector2d(1e12, 1e12), 0.0, rounding);
    EXPECT_NEAR(s.coef[0], 0.5, 1e-14);
    EXPECT_NEAR(s.coef[1], -3.0, 1e-14);
    EXPECT_TRUE(s.collinear.empty());
}

}  // namespace
}  // namespace velmoran
