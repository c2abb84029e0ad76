// Single-precision numeric kernels: a matrix product, the logistic function, and the
// two ways an ensemble combines its members' per-row predictions. Each runs its rows
// (elements for the logistic function) on the worker pool, writes every output element
// from exactly one task, and computes on the CPU whatever the device kind.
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

// predictions is tree-major: tree t's value for row i stands at t * n_samples + i.
// The mean over trees per row, summed in tree order from -0.0; NaN when n_trees = 0.
std::vector<float> ensemble_row_mean(std::span<const float> predictions, std::size_t n_trees, std::size_t n_samples,
                                     DeviceKind device);

// The most frequent label per row, labels compared by their bit patterns; among equal
// highest counts the label first met latest (in tree order) wins. n_trees must be above 0.
std::vector<float> ensemble_majority_vote(std::span<const float> predictions, std::size_t n_trees,
                                          std::size_t n_samples, DeviceKind device);

}  // namespace velmoran::kernels
