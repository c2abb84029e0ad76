/*
 * Checks that byte counts whose product overflows size_t, and memory requests no machine could
 * hold, are reported as std::bad_alloc.
 */
#include "core/base/memory_need.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmoran {
namespace {

TEST(MemoryNeed, BytesForOverflowingProductsFailAsAllocations) {
    EXPECT_EQ(bytes_for<double>(3, 4), 96u);
    // A zero factor gives 0 even when the other factor is SIZE_MAX.
    EXPECT_EQ(bytes_for<double>(0, SIZE_MAX), 0u);
    // Times 8 bytes per double, this count exceeds SIZE_MAX.
    EXPECT_THROW(bytes_for<double>(SIZE_MAX / 8 + 1), std::bad_alloc);
    // 2^33 times 2^33 is 2^66, beyond a 64-bit size_t.
    EXPECT_THROW(bytes_for<char>(std::size_t{1} << 33, std::size_t{1} << 33), std::bad_alloc);
}

TEST(MemoryNeed, RefusesWhatNoMachineHolds) {
    EXPECT_NO_THROW(require_memory({}));
    EXPECT_NO_THROW(require_memory({std::size_t{1} << 20, std::size_t{1} << 27}));
    // Each half fits on its own, but their sum overflows.
    EXPECT_THROW(require_memory({SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1}), std::bad_alloc);
    EXPECT_THROW(require_memory({std::size_t{1} << 60}), std::bad_alloc);
    EXPECT_NO_THROW(require_holdable(std::size_t{1} << 20, 3));
    EXPECT_THROW(require_holdable(std::size_t{1} << 40, 3), std::bad_alloc);
}

}  // namespace
}  // namespace velmoran
