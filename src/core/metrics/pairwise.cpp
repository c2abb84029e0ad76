#include "core/metrics/pairwise.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/format.hpp"
#include "core/base/parallel.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRows = Eigen::Map<const RowMajor>;

bool product_fits(std::size_t a, std::size_t b, std::size_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

std::vector<double> result_buffer(std::size_t n_x, std::size_t n_y) {
    std::size_t count = 0;
    if (!product_fits(n_x, n_y, count) || count > std::vector<double>().max_size()) throw std::bad_alloc();
    return std::vector<double>(count);
}

std::vector<double> row_norms(std::span<const double> rows, std::size_t n, std::size_t d) {
    std::vector<double> norms(n);
    parallel_for_each(0, n, [&](std::size_t i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < d; ++k) sum += rows[i * d + k] * rows[i * d + k];
        norms[i] = std::sqrt(sum);
    });
    return norms;
}

// Rows of x per product: fixed, so how the rows are split between threads
// never changes a value.
constexpr std::size_t kCosineBlockRows = 64;

// The array library's product sums each inner product in feature order from
// +0.0 and adds it to a zero result, wherever its kernel keeps one depth block
// (up to 128 features on every cache size) and its edge cases stay away: at
// least two rows of x, a count of y rows that leaves 0 or 1 over by fours, and
// shapes above its coefficient-wise threshold. There the kernel below, built
// for the machine's vector width, gives the same values.
bool product_in_feature_order(std::size_t rows, std::size_t n_y, std::size_t d) {
    return rows >= 2 && n_y >= 4 && n_y % 4 <= 1 && d >= 1 && d <= 128 && rows + n_y + d >= 20;
}

// y's rows in panels of 16, feature-major: panel p holds, for every feature k,
// rows 16p .. 16p+15 side by side (0.0 past the last row).
constexpr std::size_t kProductPanel = 16;

std::vector<double> product_panels(std::span<const double> y, std::size_t n_y, std::size_t d) {
    const std::size_t panels = (n_y + kProductPanel - 1) / kProductPanel;
    std::vector<double> packed(panels * kProductPanel * d, 0.0);
    for (std::size_t j = 0; j < n_y; ++j)
        for (std::size_t k = 0; k < d; ++k)
            packed[(j / kProductPanel) * kProductPanel * d + k * kProductPanel + j % kProductPanel] = y[j * d + k];
    return packed;
}

// out[i·n_y + j] = 0.0 + Σ_k x[i][k]·y[j][k], k ascending from +0.0, for `rows`
// rows of x, R at a time against a panel of sixteen rows of y, each sum in its
// own lane of V: four rows of eight-lane vectors where the vector unit has 32
// registers, two of four lanes or one of two where it has 16, so the sums and
// the panel's vectors stay in registers.
template <class V, std::size_t R>
VELMORAN_KERNEL_BODY void product_body(const double* x, std::size_t rows, const double* packed, std::size_t n_y,
                                       std::size_t d, double* out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double), N = kProductPanel / W;
    for (std::size_t p = 0; p * kProductPanel < n_y; ++p) {
        const double* panel = packed + p * kProductPanel * d;
        const std::size_t width = std::min(kProductPanel, n_y - p * kProductPanel);
        for (std::size_t i0 = 0; i0 < rows; i0 += R) {
            const std::size_t count = std::min(R, rows - i0);
            const double* a[R];
            for (std::size_t r = 0; r < R; ++r) a[r] = x + (i0 + std::min(r, count - 1)) * d;
            // Zeroed one vector at a time: zeroing the array as a whole clears
            // it in memory, and the sums are read from there into registers.
            V sums[R][N];
            for (auto& row_sums : sums)
                for (V& sum : row_sums) sum = V{};
            // Vectors are copied in and out through a local one: GCC merges
            // copies between arrays into piecewise copies through memory, and
            // reading those back as whole vectors waits for the pieces' stores.
            for (std::size_t k = 0; k < d; ++k)
                for (std::size_t s = 0; s < N; ++s) {
                    V v;
                    std::memcpy(&v, panel + k * kProductPanel + s * W, sizeof v);
                    for (std::size_t r = 0; r < R; ++r) sums[r][s] += a[r][k] * v;
                }
            for (std::size_t r = 0; r < count; ++r) {
                double lane_sums[kProductPanel];
                for (std::size_t s = 0; s < N; ++s) {
                    const V sum = sums[r][s];
                    std::memcpy(lane_sums + s * W, &sum, sizeof sum);
                }
                double* row = out + (i0 + r) * n_y + p * kProductPanel;
                for (std::size_t l = 0; l < width; ++l) row[l] = 0.0 + lane_sums[l];
            }
        }
    }
}

// row[j] = 1 - row[j] / (nx·norm_y[j]), or 1.0 where a norm is 0.0.
VELMORAN_KERNEL_BODY void distances_body(double* row, std::size_t n_y, double nx, const double* norm_y) {
    for (std::size_t j = 0; j < n_y; ++j) {
        const double ny = norm_y[j];
        row[j] = nx == 0.0 || ny == 0.0 ? 1.0 : 1.0 - row[j] / (nx * ny);
    }
}

VELMORAN_TARGET_AVX512 void distances_avx512(double* row, std::size_t n_y, double nx, const double* norm_y) {
    distances_body(row, n_y, nx, norm_y);
}
VELMORAN_TARGET_AVX2 void distances_avx2(double* row, std::size_t n_y, double nx, const double* norm_y) {
    distances_body(row, n_y, nx, norm_y);
}
void distances_baseline(double* row, std::size_t n_y, double nx, const double* norm_y) {
    distances_body(row, n_y, nx, norm_y);
}

void products_to_distances(double* row, std::size_t n_y, double nx, const double* norm_y) {
    if (cpu_has_avx512f()) return distances_avx512(row, n_y, nx, norm_y);
    if (cpu_has_avx2()) return distances_avx2(row, n_y, nx, norm_y);
    distances_baseline(row, n_y, nx, norm_y);
}

VELMORAN_TARGET_AVX512 void product_avx512(const double* x, std::size_t rows, const double* packed, std::size_t n_y,
                                           std::size_t d, double* out) {
    product_body<lanes::Vec<8>::Lanes, 4>(x, rows, packed, n_y, d, out);
}
VELMORAN_TARGET_AVX2 void product_avx2(const double* x, std::size_t rows, const double* packed, std::size_t n_y,
                                       std::size_t d, double* out) {
    product_body<lanes::Vec<4>::Lanes, 2>(x, rows, packed, n_y, d, out);
}
void product_baseline(const double* x, std::size_t rows, const double* packed, std::size_t n_y, std::size_t d,
                      double* out) {
    product_body<lanes::Vec<2>::Lanes, 1>(x, rows, packed, n_y, d, out);
}

void product_in_order(const double* x, std::size_t rows, const double* packed, std::size_t n_y, std::size_t d,
                      double* out) {
    if (cpu_has_avx512f()) return product_avx512(x, rows, packed, n_y, d, out);
    if (cpu_has_avx2()) return product_avx2(x, rows, packed, n_y, d, out);
    product_baseline(x, rows, packed, n_y, d, out);
}

void cosine(std::span<const double> x, std::size_t n_x, std::span<const double> y, std::size_t n_y, std::size_t d,
            std::vector<double>& out) {
    const std::vector<double> norm_x = row_norms(x, n_x, d);
    const std::vector<double> norm_y = row_norms(y, n_y, d);
    const ConstRows Y(y.data(), Eigen::Index(n_y), Eigen::Index(d));
    const std::size_t blocks = (n_x + kCosineBlockRows - 1) / kCosineBlockRows;
    const bool any_in_order = product_in_feature_order(std::min(n_x, kCosineBlockRows), n_y, d);
    const std::vector<double> packed = any_in_order ? product_panels(y, n_y, d) : std::vector<double>();
    parallel_for_each(0, blocks, [&](std::size_t b) {
        const std::size_t lo = b * kCosineBlockRows;
        const std::size_t rows = std::min(kCosineBlockRows, n_x - lo);
        if (any_in_order && product_in_feature_order(rows, n_y, d)) {
            product_in_order(x.data() + lo * d, rows, packed.data(), n_y, d, out.data() + lo * n_y);
        } else {
            const ConstRows X(x.data() + lo * d, Eigen::Index(rows), Eigen::Index(d));
            Eigen::Map<RowMajor> G(out.data() + lo * n_y, Eigen::Index(rows), Eigen::Index(n_y));
            G.noalias() = X * Y.transpose();
        }
        for (std::size_t i = 0; i < rows; ++i)
            products_to_distances(out.data() + (lo + i) * n_y, n_y, norm_x[lo + i], norm_y.data());
    });
}

// Rows of y per panel. A panel is stored feature-major, so one row of x meets
// kPanel rows of y in vector lanes, each lane keeping its own sum in feature
// order; the lanes form enough independent sums to hide the adder's latency.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kPairs = 8;
constexpr std::size_t kPanel = 2 * kPairs;

void manhattan(std::span<const double> x, std::size_t n_x, std::span<const double> y, std::size_t n_y, std::size_t d,
               std::vector<double>& out) {
    const std::size_t panels = (n_y + kPanel - 1) / kPanel;
    std::size_t panel_size = 0;
    if (!product_fits(panels * kPanel, d, panel_size)) throw std::bad_alloc();
    std::vector<double> packed(panel_size, 0.0);
    for (std::size_t j = 0; j < n_y; ++j)
        for (std::size_t k = 0; k < d; ++k) packed[(j / kPanel) * kPanel * d + k * kPanel + j % kPanel] = y[j * d + k];
    const PairBits magnitude = {~(std::uint64_t{1} << 63), ~(std::uint64_t{1} << 63)};
    parallel_for_each(0, n_x, [&](std::size_t i) {
        const double* a = x.data() + i * d;
        double* row = out.data() + i * n_y;
        for (std::size_t p = 0; p < panels; ++p) {
            const double* panel = packed.data() + p * kPanel * d;
            Pair sums[kPairs] = {};
            for (std::size_t k = 0; k < d; ++k) {
                const Pair ak = {a[k], a[k]};
#pragma GCC unroll 8
                for (std::size_t l = 0; l < kPairs; ++l) {
                    Pair q;
                    std::memcpy(&q, panel + k * kPanel + 2 * l, sizeof q);
                    sums[l] += (Pair)((PairBits)(q - ak) & magnitude);  // |q - a| == |a - q| exactly
                }
            }
            const std::size_t width = std::min(kPanel, n_y - p * kPanel);
            for (std::size_t l = 0; l < width; ++l) row[p * kPanel + l] = sums[l / 2][l % 2];
        }
    });
}

void haversine(std::span<const double> x, std::size_t n_x, std::span<const double> y, std::size_t n_y,
               std::vector<double>& out) {
    std::vector<double> cos_lat_y(n_y);
    for (std::size_t j = 0; j < n_y; ++j) cos_lat_y[j] = std::cos(y[2 * j]);
    parallel_for_each(0, n_x, [&](std::size_t i) {
        const double lat_a = x[2 * i], lon_a = x[2 * i + 1];
        const double cos_lat_a = std::cos(lat_a);
        double* row = out.data() + i * n_y;
        for (std::size_t j = 0; j < n_y; ++j) {
            const double s_lat = std::sin((y[2 * j] - lat_a) * 0.5);
            const double s_lon = std::sin((y[2 * j + 1] - lon_a) * 0.5);
            const double h = (s_lon * s_lon) * (cos_lat_y[j] * cos_lat_a) + s_lat * s_lat;
            const double half = std::asin(std::sqrt(h));
            row[j] = half + half;
        }
    });
}

}  // namespace

Result<std::vector<double>> pairwise_distances(std::span<const double> x, std::size_t n_x, std::span<const double> y,
                                               std::size_t n_y, std::size_t d, std::string_view metric) {
    std::size_t x_size = 0, y_size = 0;
    if (!product_fits(n_x, d, x_size) || !product_fits(n_y, d, y_size) || x.size() != x_size || y.size() != y_size)
        return fail("Dimensions do not match");
    const bool is_manhattan = metric == "manhattan";
    const bool is_haversine = metric == "haversine";
    const bool is_cosine = metric == "cosine";
    if (!is_manhattan && !is_haversine && !is_cosine)
        return fail(format("Unsupported metric: {} (the metrics are manhattan, cosine and haversine)", metric));
    if (is_haversine && d != 2) return fail("Haversine requires exactly 2 dimensions");
    std::vector<double> out = result_buffer(n_x, n_y);
    if (out.empty()) return out;
    if (is_cosine) cosine(x, n_x, y, n_y, d, out);
    else if (is_manhattan) manhattan(x, n_x, y, n_y, d, out);
    else haversine(x, n_x, y, n_y, out);
    return out;
}

}  // namespace velmoran
