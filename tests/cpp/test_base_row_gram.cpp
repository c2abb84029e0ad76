/*
 * Checks that row_gram and transpose_times over a RowPanels store give exactly the plain sums, bit
 * for bit. Each Gram entry (i, j) must equal the products of rows i and j summed over columns k =
 * 0..d-1, starting from 0.0. Each entry k of the transpose product must equal the products over
 * rows i = 0..n-1, summed in row order.
 */
#include "core/base/row_gram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmoran {
namespace {

// Rows that are not a whole number of panels, columns across several passes.
class RowGram : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(RowGram, SumsEveryProductInColumnOrder) {
    const auto [n, d] = GetParam();
    std::vector<double> x(n * d);
    // Magnitudes run from 10^-3 to 10^3 (for example i = 4 gives sin(2.8) * 10^1), so adding in
    // any other order changes the last bits.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(double(i) * 0.7) * std::pow(10.0, double(i % 7) - 3.0);
    RowPanels W(n, d);
    // Row i goes to panel i / kWidth at lane i % kWidth of column k, so row kWidth + 1 lands in
    // panel 1, lane 1.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < d; ++k) W.column(i / RowPanels::kWidth, k)[i % RowPanels::kWidth] = x[i * d + k];

    const Eigen::MatrixXd gram = row_gram(W);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < d; ++k) sum += x[i * d + k] * x[j * d + k];
            // ASSERT_EQ compares doubles exactly, so the kernel must add in the same column order
            // from zero.
            ASSERT_EQ(gram(Eigen::Index(i), Eigen::Index(j)), sum) << i << ", " << j;
        }

    Eigen::VectorXd a(static_cast<Eigen::Index>(n));
    // The weights 1/(i+1) mostly round when multiplied, so a changed order of additions shows in
    // the result.
    for (std::size_t i = 0; i < n; ++i) a[Eigen::Index(i)] = 1.0 / double(i + 1);
    const Eigen::VectorXd product = transpose_times(W, a);
    for (std::size_t k = 0; k < d; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += x[i * d + k] * a[Eigen::Index(i)];
        ASSERT_EQ(product[Eigen::Index(k)], sum) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowGram,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{1, 1},
                                           std::pair<std::size_t, std::size_t>{16, 3},
                                           std::pair<std::size_t, std::size_t>{37, 300},
                                           std::pair<std::size_t, std::size_t>{50, 513}));

}  // namespace
}  // namespace velmoran
