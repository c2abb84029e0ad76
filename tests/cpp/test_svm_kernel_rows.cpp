#include "core/svm/kernel_rows.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace velmoran::svm_detail {
namespace {

// Six rows of two features and a radial basis kernel.
struct SixRows {
    std::vector<double> X{0.0, 1.0, 0.5, -1.0, 2.0, 0.25, -0.5, 0.75, 1.5, 1.5, -2.0, 0.0};
    static constexpr std::size_t n = 6;

    KernelRows cache(std::size_t rows, std::size_t limit_rows) const {
        return KernelRows(X.data(), n, 2, kRbfKernel, 3, 0.5, 0.0, rows * n * sizeof(double),
                          limit_rows * n * sizeof(double));
    }
};

// A grown cache keeps as many rows as it was grown to, up to its limit, and a
// kept row is the one computed first, at the same place.
TEST(KernelRows, GrowsUpToItsLimit) {
    const SixRows data;
    KernelRows K = data.cache(2, 5);
    EXPECT_EQ(K.capacity(), 2u);
    K.grow(4);
    EXPECT_EQ(K.capacity(), 4u);
    std::vector<const double*> kept;
    for (std::size_t i = 0; i < 4; ++i) kept.push_back(K.row(i));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(K.row(i), kept[i]) << i;
        for (std::size_t k = 0; k < SixRows::n; ++k) EXPECT_EQ(kept[i][k], K.entry(i, k)) << i << " " << k;
    }
    K.grow(100);
    EXPECT_EQ(K.capacity(), 5u);
    K.grow(3);  // never shrinks
    EXPECT_EQ(K.capacity(), 5u);
}

// A limit below the starting size leaves the cache at its starting size.
TEST(KernelRows, LimitBelowTheStartDoesNotShrink) {
    const SixRows data;
    KernelRows K = data.cache(3, 1);
    K.grow(6);
    EXPECT_EQ(K.capacity(), 3u);
}

}  // namespace
}  // namespace velmoran::svm_detail
