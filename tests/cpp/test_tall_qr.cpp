#include "core/base/tall_qr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/base/inverse_norm.hpp"

namespace velmoran {
namespace {

// R from blocks of a few rows, some blocks narrower than the width, combined pairwise:
// the R of the whole matrix up to the signs of its rows.
TEST(TallQr, BlocksGiveTheFactorOfTheWholeMatrix) {
    Eigen::MatrixXd Z(23, 4);
    for (Eigen::Index i = 0; i < Z.rows(); ++i)
        for (Eigen::Index j = 0; j < Z.cols(); ++j)
            Z(i, j) = std::sin(double(7 * i + 3 * j + 1)) + (j == 2 ? 1e3 : 0.0);
    const Eigen::HouseholderQR<Eigen::MatrixXd> whole(Z);
    const Eigen::MatrixXd expected = whole.matrixQR().topRows(4).triangularView<Eigen::Upper>();
    for (std::size_t block_rows : {3, 5, 23, 100}) {
        const Eigen::MatrixXd R = tall_qr_factor(23, 4, block_rows, [&](std::size_t lo, std::size_t hi, double* out) {
            for (std::size_t i = lo; i < hi; ++i)
                for (Eigen::Index j = 0; j < 4; ++j) out[(i - lo) * 4 + std::size_t(j)] = Z(Eigen::Index(i), j);
        });
        EXPECT_TRUE(R.isUpperTriangular());
        for (Eigen::Index i = 0; i < 4; ++i) {
            const double sign = R(i, i) * expected(i, i) < 0.0 ? -1.0 : 1.0;
            EXPECT_LT((sign * R.row(i) - expected.row(i)).norm(), 1e-12 * expected.norm()) << block_rows;
        }
    }
    EXPECT_EQ(tall_qr_block_rows(999, 5), 999u);
    EXPECT_EQ(tall_qr_block_rows(100000, 5), 1563u);   // 64 blocks
    EXPECT_EQ(tall_qr_block_rows(10000, 300), 2400u);  // eight rows a column
}

Eigen::MatrixXd factor_of(const Eigen::MatrixXd& Z, std::size_t block_rows) {
    const auto width = std::size_t(Z.cols());
    return tall_qr_factor(std::size_t(Z.rows()), width, block_rows, [&](std::size_t lo, std::size_t hi, double* out) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < width; ++j) out[(i - lo) * width + j] = Z(Eigen::Index(i), Eigen::Index(j));
    });
}

// Shapes where the reflections meet their edges: one row, fewer rows than columns, a
// zero column, a column that repeats another, widths past a few vectors of lanes.
// RᵀR is ZᵀZ, and R is Eigen's Householder R up to the signs of its rows (rows of a
// zero or repeated column are only rounding, so they are held to RᵀR alone).
TEST(TallQr, FactorsEdgeShapesLikeAHouseholderQr) {
    struct Shape {
        Eigen::Index rows, cols;
        int zero_col, repeat_col;  // -1: none
    };
    for (const Shape& s : {Shape{1, 5, -1, -1}, Shape{3, 7, -1, -1}, Shape{40, 6, 2, -1}, Shape{50, 6, -1, 4},
                           Shape{300, 52, -1, -1}, Shape{200, 71, 70, 9}, Shape{130, 17, -1, -1}}) {
        Eigen::MatrixXd Z(s.rows, s.cols);
        for (Eigen::Index i = 0; i < Z.rows(); ++i)
            for (Eigen::Index j = 0; j < Z.cols(); ++j) Z(i, j) = std::sin(double(13 * i + 7 * j * j + 1)) + 0.1 * j;
        if (s.zero_col >= 0) Z.col(s.zero_col).setZero();
        if (s.repeat_col >= 0) Z.col(s.repeat_col) = Z.col(0);
        const Eigen::HouseholderQR<Eigen::MatrixXd> whole(Z);
        const Eigen::Index kept = std::min(s.rows, s.cols);
        Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(s.cols, s.cols);
        expected.topRows(kept) = whole.matrixQR().topRows(kept).triangularView<Eigen::Upper>();
        const Eigen::MatrixXd gram = Z.transpose() * Z;
        for (std::size_t block_rows : {std::size_t(s.rows), std::size_t(7), std::size_t(64)}) {
            const Eigen::MatrixXd R = factor_of(Z, block_rows);
            ASSERT_EQ(R.rows(), s.cols);
            EXPECT_TRUE(R.isUpperTriangular(0.0));
            if (block_rows == std::size_t(s.rows)) EXPECT_TRUE(R.bottomRows(s.cols - kept).isZero(0.0));
            EXPECT_LT((R.transpose() * R - gram).norm(), 1e-13 * gram.norm()) << s.rows << "x" << s.cols;
            const Eigen::Index exact = s.zero_col >= 0 ? s.zero_col : s.repeat_col >= 0 ? s.repeat_col : kept;
            for (Eigen::Index i = 0; i < std::min(exact, kept); ++i) {
                const double sign = R(i, i) * expected(i, i) < 0.0 ? -1.0 : 1.0;
                EXPECT_LT((sign * R.row(i) - expected.row(i)).norm(), 1e-12 * expected.norm())
                    << s.rows << "x" << s.cols << " row " << i << " blocks of " << block_rows;
            }
        }
    }
}

TEST(InverseNorm, EstimatesTheOneNormOfAnInverse) {
    Eigen::Matrix3d A;
    A << 4, 1, 0, 1, 3, 1, 0, 1, 1e-3;
    const Eigen::PartialPivLU<Eigen::Matrix3d> lu(A);
    const double exact = A.inverse().cwiseAbs().colwise().sum().maxCoeff();
    const double estimate = inverse_one_norm(
        3, [&](Eigen::VectorXd& v) { v = lu.solve(v); }, [&](Eigen::VectorXd& v) { v = lu.transpose().solve(v); });
    EXPECT_LE(estimate, exact * (1 + 1e-12));
    EXPECT_GE(estimate, exact / 3);
}

}  // namespace
}  // namespace velmoran
