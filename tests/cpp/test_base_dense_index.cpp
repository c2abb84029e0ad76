#include "core/base/dense_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmoran {
namespace {

TEST(DenseIndex, HandsOutIndicesInOrderOfFirstAppearanceAcrossGrowth) {
    DenseIndex index;
    // Keys far apart and close together, many more than the first table holds.
    for (std::uint64_t round = 0; round < 2; ++round) {
        for (std::uint64_t k = 0; k < 5000; ++k) {
            const std::uint64_t key = (k * 0x9E3779B97F4A7C15ULL) ^ (k & 7);
            auto [slot, added] = index.insert(key);
            EXPECT_EQ(slot, k);
            EXPECT_EQ(added, round == 0);
        }
    }
    EXPECT_EQ(index.size(), 5000u);
    EXPECT_EQ(index.find(index.keys()[1234]), 1234u);
    EXPECT_FALSE(index.find(1).has_value());
    EXPECT_EQ(index.insert(UINT64_MAX).first, 5000u);
}

}  // namespace
}  // namespace velmoran
