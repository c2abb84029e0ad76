#include "core/base/validate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace velmoran {
namespace {

// Every layout of a matrix large enough to be scanned on the pool, with one bad
// value placed first, in the middle or last, finds it; without it, finds nothing.
TEST(ValueScans, FindOneBadValueInAnyLayout) {
    const std::size_t rows = 600, cols = 300;  // 180,000 elements: scanned in parallel
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {inf, -inf, nan}) {
        for (std::size_t at : {std::size_t(0), rows * cols / 2 + 7, rows * cols - 1}) {
            std::vector<double> values(2 * rows * cols, 1.5);
            const std::size_t i = at / cols, j = at % cols;
            // The same logical matrix in four layouts over one buffer each.
            auto check_layout = [&](MatrixView<double> X, std::size_t offset) {
                std::fill(values.begin(), values.end(), 1.5);
                EXPECT_FALSE(any_infinite(X));
                EXPECT_FALSE(any_nan(X));
                EXPECT_TRUE(all_finite(X));
                values[offset] = bad;
                ASSERT_TRUE(std::isnan(X(i, j)) || std::isinf(X(i, j)));
                EXPECT_EQ(any_infinite(X), std::isinf(bad));
                EXPECT_EQ(any_nan(X), std::isnan(bad));
                EXPECT_FALSE(all_finite(X));
            };
            const auto c = std::ptrdiff_t(cols), r = std::ptrdiff_t(rows);
            check_layout({values.data(), rows, cols, c, 1}, i * cols + j);
            check_layout({values.data(), rows, cols, 1, r}, j * rows + i);
            check_layout({values.data(), rows, cols, 2 * c, 2}, i * 2 * cols + 2 * j);
            check_layout({values.data() + (rows - 1) * cols, rows, cols, -c, 1}, (rows - 1 - i) * cols + j);
        }
    }
}

// A run is scanned a vector of values at a time with single values at its end:
// one bad value is found in every place of short runs and around the chunk
// boundaries of long ones.
TEST(ValueScans, FindOneBadValueAnywhereInARun) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<std::size_t, std::size_t>> cases;  // (length, place)
    for (std::size_t n = 1; n <= 19; ++n)
        for (std::size_t at = 0; at < n; ++at) cases.emplace_back(n, at);
    for (std::size_t at : {2043, 2046, 2047, 2048, 2049, 4095, 4099}) cases.emplace_back(4100, at);
    for (const auto& [n, at] : cases) {
        std::vector<double> values(n, -1e300);
        const MatrixView<double> row{values.data(), 1, n, std::ptrdiff_t(n), 1};
        EXPECT_TRUE(all_finite(std::span<const double>(values)));
        EXPECT_FALSE(any_infinite(row) || any_nan(row));
        for (double bad : {inf, -inf, nan}) {
            values[at] = bad;
            EXPECT_FALSE(all_finite(std::span<const double>(values))) << n << " " << at;
            EXPECT_EQ(any_infinite(row), std::isinf(bad)) << n << " " << at;
            EXPECT_EQ(any_nan(row), std::isnan(bad)) << n << " " << at;
        }
        values[at] = -1e300;
    }
}

// A vector scan sees exactly the elements of its view, whatever the stride.
TEST(ValueScans, NanInVectorViews) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values(5001, 2.0);
    values[4999] = nan;  // skipped by a stride of 2 from 0
    EXPECT_TRUE(any_nan(VectorView<double>{values.data(), 5001, 1}));
    EXPECT_FALSE(any_nan(VectorView<double>{values.data(), 2501, 2}));
    EXPECT_TRUE(any_nan(VectorView<double>{values.data() + 4999, 5000, -1}));
    EXPECT_FALSE(any_nan(VectorView<double>{values.data() + 4998, 4999, -1}));
}

// The named checks: each passes on the right count and otherwise gives its
// class's text, filled in the order the message reads.
TEST(NamedChecks, PassOrGiveTheirText) {
    std::vector<double> cells(6, 0.0);
    const MatrixView<double> X{cells.data(), 3, 2, 2, 1};
    const VectorView<double> y3{cells.data(), 3, 1}, y2{cells.data(), 2, 1};
    const struct {
        Status status;
        const char* text;  // nullptr: passes
    } cases[] = {
        {check_feature_count(4, 4), nullptr},
        {check_feature_count(4, 3), "Feature mismatch: expected 4, got 3"},
        {check_feature_count(5, 7, "one-hot encoded columns"),
         "Feature mismatch: expected 5 one-hot encoded columns, got 7"},
        {check_sample_count(X, y3), nullptr},
        {check_sample_count(X, y2), "Sample count mismatch: X has 3 rows, y has 2 elements"},
        {check_sample_count(3, 4, "times"), "Sample count mismatch: X has 3 rows, times has 4 elements"},
        {Status(sample_count_mismatch(5, 1, "treatment", "x")),
         "Sample count mismatch: x has 5 rows, treatment has 1 elements"},
        {check_fitted(true), nullptr},
        {check_fitted(false), "Model is not fitted yet"},
        {check_fitted(false, "KMeans"), "KMeans is not fitted yet"},
        {check_fitted_as(true, "Not fitted"), nullptr},
        {check_fitted_as(false, "Tree is not fitted"), "Tree is not fitted"},
    };
    for (const auto& c : cases) {
        if (c.text == nullptr) {
            EXPECT_TRUE(c.status.ok());
        } else {
            ASSERT_FALSE(c.status.ok()) << c.text;
            EXPECT_EQ(c.status.error().kind, ErrorKind::message);
            EXPECT_EQ(c.status.error().text, c.text);
        }
    }
}

}  // namespace
}  // namespace velmoran
