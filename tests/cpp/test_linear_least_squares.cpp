/*
 * Tests the least-squares building blocks and the models built on them: column means with NaN
 * imputation, the leading intercept column, the row-block size for the normal equations, the
 * Cholesky factor and solve, and LinearRegression's predict and Ridge's fit. The Cholesky factor
 * is compared bit for bit with a plain entry-by-entry loop for sizes around the panel width. A
 * failed Ridge fit is checked to leave the previously fitted state untouched.
 */
#include "core/linear/least_squares.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/linear/cholesky.hpp"
#include "core/linear/dense_input.hpp"

namespace velmoran {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Row-major view: rows are cols elements apart and columns are adjacent.
MatrixView<double> rows_of(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
    return {v.data(), rows, cols, std::ptrdiff_t(cols), 1};
}

TEST(ColumnMeans, EveryColumnsMeanAndAnImputedCopyOnlyWithNaN) {
    const std::vector<double> clean{1, 2, 3, 4};
    ColumnMeans none = compute_column_means_and_impute(rows_of(clean, 2, 2));
    EXPECT_EQ(none.means, (std::vector<double>{2, 3}));
    EXPECT_FALSE(none.imputed);

    // Means skip NaN: column 0 averages 1 and 3, and column 1 averages 4 and 8.
    const std::vector<double> x{1, nan, nan, 3, 4, nan, nan, 8, nan};
    ColumnMeans some = compute_column_means_and_impute(rows_of(x, 3, 3));
    EXPECT_EQ(some.means, (std::vector<double>{2, 6, 0}));  // the last column is all NaN
    ASSERT_TRUE(some.imputed);
    // Each NaN becomes its column's mean, so row 2 (NaN, 8, NaN) reads 2, 8, 0.
    EXPECT_EQ(some.imputed->data, (std::vector<double>{1, 6, 0, 3, 4, 0, 2, 8, 0}));
}

TEST(AddInterceptColumn, LeadsEveryRowWithOne) {
    const std::vector<double> x{1, 2, 3, 4, 5, 6};
    const MatrixView<double> fortran{x.data(), 2, 3, 1, 2};  // [[1, 3, 5], [2, 4, 6]]
    Array2<double> a = add_intercept_column(fortran);
    EXPECT_EQ(a.shape, (std::array<std::size_t, 2>{2, 4}));
    // The output is row-major: each row of the column-major input gets a 1 in front.
    EXPECT_EQ(a.data, (std::vector<double>{1, 1, 3, 5, 1, 2, 4, 6}));
    // Zero rows still give the widened shape.
    EXPECT_EQ(add_intercept_column(rows_of(x, 0, 3)).shape, (std::array<std::size_t, 2>{0, 4}));
}

TEST(NormalEquationBlocks, SerialBelowAThousandRowsElseSetByTheShape) {
    EXPECT_EQ(normal_equation_block_rows(999, 7), 999u);
    EXPECT_EQ(normal_equation_block_rows(1000, 7), 512u);
    EXPECT_EQ(normal_equation_block_rows(10000, 7), 512u);
    // 100000 / 64 = 1562.5, rounded up to 1563 rows per block.
    EXPECT_EQ(normal_equation_block_rows(100000, 7), 1563u);  // 64 blocks
    EXPECT_EQ(normal_equation_block_rows(10000, 900), 900u);  // partials no larger than Z
}

TEST(Cholesky, FactorsSolvesAndRefusesANonPositivePivot) {
    Array2<double> A({2, 2}, std::vector<double>{4, 2, 2, 5});
    auto L = cholesky_decompose(A);
    ASSERT_TRUE(L);
    // For [[4, 2], [2, 5]]: L00 = 2, L10 = 2 / 2 = 1, L11 = sqrt(5 - 1) = 2, stored row-major with
    // the upper entry 0.
    EXPECT_EQ(L->data, (std::vector<double>{2, 0, 1, 2}));
    // L y = (8, 9) gives y = (4, 2.5); then L^T x = y gives x1 = 1.25 and x0 = (4 - 1.25) / 2 =
    // 1.375.
    EXPECT_EQ(cholesky_solve(*L, Array2<double>({2, 1}, std::vector<double>{8, 9})).data,
              (std::vector<double>{1.375, 1.25}));
    // The second pivot is 0, which is not positive, so an error comes back instead of a factor.
    auto failed = cholesky_decompose(Array2<double>({2, 2}, std::vector<double>{1, 0, 0, 0}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Matrix is not positive definite");
}

// Each entry summed from 0 in ascending k, entry by entry: the factor's bits on every machine.
Array2<double> entry_by_entry_cholesky(const Array2<double>& A) {
    const std::size_t p = A.shape[0];
    // Zero-filled, so entries above the diagonal stay 0, as the factor under test stores them.
    Array2<double> L({p, p}, 0.0);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double s = 0.0;
            // Only columns k < j enter the sum, and those are already final in rows i and j.
            for (std::size_t k = 0; k < j; ++k) s += L.data[i * p + k] * L.data[j * p + k];
            const double v = A.data[i * p + j] - s;
            // The diagonal takes the square root; below it, divide by row j's diagonal, which was
            // computed earlier.
            L.data[i * p + j] = j == i ? std::sqrt(v) : v / L.data[j * p + j];
        }
    return L;
}

TEST(Cholesky, EveryEntryHasTheBitsOfItsSumInColumnOrderAcrossPanels) {
    // Sizes about the panel width of 64, and past two panels, where the rows go to the pool.
    for (std::size_t p : {1, 15, 17, 63, 64, 65, 130, 201}) {
        // A Gram of uneven rows plus a small diagonal: positive definite, far from round numbers.
        Array2<double> A({p, p}, 0.0);
        // A sums the outer products of p + 3 sine vectors, so it is symmetric and positive
        // semidefinite; the 0.1 added to the diagonal makes it definite.
        for (std::size_t r = 0; r < p + 3; ++r)
            for (std::size_t i = 0; i < p; ++i)
                for (std::size_t j = 0; j < p; ++j)
                    A.data[i * p + j] += std::sin(double(r * 7 + i * 3 + 1)) * std::sin(double(r * 7 + j * 3 + 1));
        for (std::size_t i = 0; i < p; ++i) A.data[i * p + i] += 0.1;
        auto L = cholesky_decompose(A);
        ASSERT_TRUE(L);
        // Every entry must equal the reference exactly.
        EXPECT_EQ(L->data, entry_by_entry_cholesky(A).data) << "p = " << p;
        // A pivot that fails deep in a later panel fails the whole factor.
        A.data[(p - 1) * p + p - 1] = -1.0;
        EXPECT_FALSE(cholesky_decompose(A));
    }
}

TEST(LeastSquares, PredictReplacesNaNByTheStoredValues) {
    LinearRegression model;
    model.coef_ = make_vector({1.0, 1.0});
    model.intercept_ = 0.5;
    // These are stored values, not means: column 1's NaN becomes 0.
    model.impute_values = std::vector<double>{5.0, 0.0};
    const std::vector<double> x{nan, 2.0, 1.0, nan};
    auto out = model.predict(rows_of(x, 2, 2));
    ASSERT_TRUE(out);
    // (5 + 2) + 0.5 = 7.5 and (1 + 0) + 0.5 = 1.5.
    EXPECT_EQ(out->data, (std::vector<double>{7.5, 1.5}));
}

TEST(LeastSquares, AFailedSolveChangesNothing) {
    Ridge model;
    model.fit_intercept = false;
    const std::vector<double> x{1, 2, 3}, y{2, 4, 6};
    // The first fit, without an intercept, sets the state that the failed fit must keep.
    ASSERT_TRUE(model.fit(rows_of(x, 3, 1), {y.data(), 3, 1}));
    const Ridge before = model;
    model.alpha = -100.0;
    // Column 0's NaN takes its other value, 1, so both columns are (1, 1), which the error reports
    // as collinear.
    const std::vector<double> wide{nan, 1, 1, 1};
    auto failed = model.fit(rows_of(wide, 2, 2), {y.data(), 2, 1});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "Matrix is not positive definite: alpha is negative and columns 0 and 1 of X are collinear");
    EXPECT_EQ(model.coef_, before.coef_);
    EXPECT_EQ(model.impute_values, before.impute_values);
    EXPECT_EQ(model.intercept_, before.intercept_);
}

}  // namespace
}  // namespace velmoran
