#include "kernels/kernels.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/fault.hpp"
#include "core/base/parallel.hpp"

namespace velmoran::kernels {
namespace {

std::size_t checked_product(std::size_t a, std::size_t b) {
    std::size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) fault("kernel size overflows");
    return product;
}

// A slice must hold `needed` elements; the first missing one is the fault.
void require_length(std::span<const float> slice, std::size_t needed) {
    if (slice.size() < needed) index_fault(slice.size(), slice.size());
}

constexpr std::size_t kRowsPerTask = 4;

// out[r·n + j] += a[r·k + kk]·b[kk·n + j] for the `rows` rows of a and out. Each
// output element still sums its products in kk order from +0.0; running kk in the
// outer loop only lets the independent sums advance together over b's rows. Built
// for AVX2 as well, chosen per call: with float contraction off, the wider
// registers give the same products and sums bit for bit.
VELMORAN_KERNEL_BODY void accumulate_products_body(const float* a, const float* b, float* out, std::size_t rows,
                                                   std::size_t k, std::size_t n) {
    for (std::size_t kk = 0; kk < k; ++kk) {
        const float* b_row = b + kk * n;
        for (std::size_t r = 0; r < rows; ++r) {
            const float factor = a[r * k + kk];
            float* sums = out + r * n;
            for (std::size_t j = 0; j < n; ++j) sums[j] += factor * b_row[j];
        }
    }
}

VELMORAN_TARGET_AVX2 void accumulate_products_avx2(const float* a, const float* b, float* out, std::size_t rows,
                                                   std::size_t k, std::size_t n) {
    accumulate_products_body(a, b, out, rows, k, n);
}

void accumulate_products_baseline(const float* a, const float* b, float* out, std::size_t rows, std::size_t k,
                                  std::size_t n) {
    accumulate_products_body(a, b, out, rows, k, n);
}

void accumulate_products(const float* a, const float* b, float* out, std::size_t rows, std::size_t k, std::size_t n) {
    if (cpu_has_avx2()) return accumulate_products_avx2(a, b, out, rows, k, n);
    accumulate_products_baseline(a, b, out, rows, k, n);
}

std::vector<float> matmul_cpu(std::span<const float> a, std::span<const float> b, std::size_t m, std::size_t k,
                              std::size_t n) {
    check(n != 0, "matmul with rows of length zero");
    require_length(a, checked_product(m, k));
    if (m > 0) require_length(b, checked_product(k, n));
    std::vector<float> out(checked_product(m, n), 0.0f);
    // A task takes a few whole rows, so that each row of b read from memory serves
    // all of them.
    const std::size_t groups = (m + kRowsPerTask - 1) / kRowsPerTask;
    parallel_for_each(0, groups, [&](std::size_t g) {
        const std::size_t first = g * kRowsPerTask;
        accumulate_products(a.data() + first * k, b.data(), out.data() + first * n, std::min(kRowsPerTask, m - first),
                            k, n);
    });
    return out;
}

std::vector<float> sigmoid_cpu(std::span<const float> x) {
    std::vector<float> out(x.size());
    parallel_for(0, x.size(), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) out[i] = 1.0f / (1.0f + std::exp(-x[i]));
    });
    return out;
}

}  // namespace

std::vector<float> matmul(std::span<const float> a, std::span<const float> b, std::size_t m, std::size_t k,
                          std::size_t n, DeviceKind) {
    return matmul_cpu(a, b, m, k, n);
}

std::vector<float> sigmoid(std::span<const float> x, DeviceKind) { return sigmoid_cpu(x); }

}  // namespace velmoran::kernels
