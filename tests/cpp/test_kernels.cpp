/*
 * Tests the kernel entry points on the CPU path, with one matmul asking for the GPU. It covers how
 * device names and indices map to a DeviceKind, matmul's row-major product, its degenerate shapes
 * and faults, its in-order summation bit for bit, and sigmoid at its limits.
 */
#include "kernels/kernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/base/fault.hpp"
#include "core/base/rng.hpp"

namespace velmoran::kernels {
namespace {

constexpr DeviceKind cpu = DeviceKind::Cpu;
using Floats = std::vector<float>;

// Raw bits, so +0.0 and -0.0 compare unequal.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(DeviceKind, FromString) {
    // Only cuda, wgpu and gpu, in lower, upper or capitalised form, give Gpu; the empty name,
    // spaces, suffixes or extra bytes all fall back to Cpu.
    const std::pair<std::string_view, DeviceKind> cases[] = {
        {"cuda", DeviceKind::Gpu}, {"CUDA", DeviceKind::Gpu}, {"wgpu", DeviceKind::Gpu},
        {"WGPU", DeviceKind::Gpu}, {"Gpu", DeviceKind::Gpu},  {"gpu", DeviceKind::Gpu},
        {"cpu", DeviceKind::Cpu},  {"", DeviceKind::Cpu},     {"gpu ", DeviceKind::Cpu},
        {" gpu", DeviceKind::Cpu}, {"gpu0", DeviceKind::Cpu}, {"g\xC3\xB0pu", DeviceKind::Cpu},
    };
    for (auto [name, expected] : cases) EXPECT_EQ(device_from_string(name), expected) << '"' << name << '"';
}

TEST(DeviceKind, FromIndex) {
    EXPECT_EQ(device_from_index(0), DeviceKind::Cpu);
    EXPECT_EQ(device_from_index(1), DeviceKind::Gpu);
    // Every index past 1 has no device.
    EXPECT_EQ(device_from_index(2), std::nullopt);
    EXPECT_EQ(device_from_index(UINT32_MAX), std::nullopt);
}

TEST(Matmul, SmallProductAndDegenerateShapes) {
    // [[1 2 3] [4 5 6]] x [[1 0] [0 1] [1 1]]; a trailing extra element of b is ignored.
    EXPECT_EQ(matmul(Floats{1, 2, 3, 4, 5, 6}, Floats{1, 0, 0, 1, 1, 1, 99}, 2, 3, 2, DeviceKind::Gpu),
              (Floats{4, 5, 10, 11}));
    // With k = 0 each of the 2 x 3 entries is an empty sum, so all six are 0.
    EXPECT_EQ(matmul({}, {}, 2, 0, 3, cpu), Floats(6, 0.0f));
    EXPECT_EQ(matmul({}, {}, 0, 4, 3, cpu), Floats{});  // b is never read
}

TEST(Matmul, SumsInOrderFromPositiveZero) {
    // In order, the 1 is lost to rounding next to 1e8.
    EXPECT_EQ(matmul(Floats{1e8f, 1.0f, -1e8f}, Floats{1, 1, 1}, 1, 3, 1, cpu), Floats{0.0f});
    // +0.0 plus the product -0.0 stays +0.0.
    EXPECT_EQ(bits(matmul(Floats{-1.0f}, Floats{0.0f}, 1, 1, 1, cpu)[0]), bits(0.0f));

    // A larger product matches a plain serial loop bit for bit, however the rows were split.
    const std::size_t m = 67, k = 45, n = 31;
    SeededRng rng = SeededRng::from_seed(5);
    Floats a(m * k), b(k * n);
    for (float& x : a) x = static_cast<float>(rng.unit_f64() * 2 - 1);
    for (float& x : b) x = static_cast<float>(rng.unit_f64() * 2 - 1);
    // Reference: each entry summed from +0.0 in ascending kk, with a and b row-major.
    Floats expected(m * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (std::size_t kk = 0; kk < k; ++kk) sum += a[i * k + kk] * b[kk * n + j];
            expected[i * n + j] = sum;
        }
    EXPECT_EQ(matmul(a, b, m, k, n, cpu), expected);
}

TEST(Matmul, BrokenPreconditionsAreFaults) {
    // n = 0 faults even though a holds the 2 x 1 elements and b needs none.
    EXPECT_THROW(matmul(Floats{1, 2}, Floats{1, 2}, 2, 1, 0, cpu), InternalFault);
    // The all-zero shape faults too, unlike m = 0 with n = 3 above.
    EXPECT_THROW(matmul({}, {}, 0, 0, 0, cpu), InternalFault);
    EXPECT_THROW(matmul(Floats{1, 2, 3}, Floats{1, 2}, 2, 2, 1, cpu), InternalFault);  // a short
    EXPECT_THROW(matmul(Floats{1, 2}, Floats{1}, 1, 2, 1, cpu), InternalFault);        // b short
}

TEST(Sigmoid, Values) {
    EXPECT_EQ(sigmoid({}, cpu), Floats{});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Floats y = sigmoid(Floats{0.0f, -1000.0f, 1000.0f, nan, 1.5f, -3.25f}, cpu);
    ASSERT_EQ(y.size(), 6u);
    EXPECT_EQ(y[0], 0.5f);
    // -1000 and 1000 saturate to exactly 0 and 1 in float, and NaN passes through.
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[2], 1.0f);
    EXPECT_TRUE(std::isnan(y[3]));
    // Unsaturated inputs equal the plain float formula 1 / (1 + e^-x) exactly.
    EXPECT_EQ(y[4], 1.0f / (1.0f + ::expf(-1.5f)));
    EXPECT_EQ(y[5], 1.0f / (1.0f + ::expf(3.25f)));
}

}  // namespace
}  // namespace velmoran::kernels
