// Single-precision numeric kernels: a matrix product and the logistic function. Each
// runs its rows (elements for the logistic function) on the worker pool, writes every
// output element from exactly one task, and computes on the CPU whatever the device kind.
// A broken precondition is an internal fault.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kernels/device.hpp"

namespace velmoran::kernels {

// a (m x k) times b (k x n), row-major; each sum runs over k in order from +0.0.
// n must be above 0; a and b must hold m*k and k*n elements (b is not read when m = 0).
std::vector<float> matmul(std::span<const float> a, std::span<const float> b, std::size_t m, std::size_t k,
                          std::size_t n, DeviceKind device);

// 1 / (1 + e^-x) per element.
std::vector<float> sigmoid(std::span<const float> x, DeviceKind device);

}  // namespace velmoran::kernels
