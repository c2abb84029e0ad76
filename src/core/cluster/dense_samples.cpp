#include "core/cluster/dense_samples.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/parallel.hpp"

namespace velmoran::kmeans {
namespace {

// Distances are computed for a tile of row_block rows against a panel of
// `lanes` centres at once, each of the row_block x lanes sums kept in its own
// vector lane in column order, so every sum equals the one-at-a-time sum.
constexpr std::size_t lanes = 8;
constexpr std::size_t row_block = 4;
using LaneVector = double __attribute__((vector_size(lanes * sizeof(double))));

// The rows of `rows` (the centres) transposed by panels of `lanes`: panel b holds, for every column j, the
// values of rows b·lanes .. b·lanes + lanes - 1 side by side, and there are
// `panels` of them (0.0 past the last row).
std::vector<double> transposed_panels(MatrixView<double> rows, std::size_t panels) {
    const std::size_t d = rows.cols;
    std::vector<double> out(NdArray<double, 3>::allocatable_count({panels, d, lanes}), 0.0);
    for (std::size_t i = 0; i < rows.rows; ++i)
        for (std::size_t j = 0; j < d; ++j) out[(i / lanes) * d * lanes + j * lanes + i % lanes] = rows(i, j);
    return out;
}

// For rows [lo, hi) of X (d columns, row-major) and k centres in `panels`: each
// row's squared distance to every centre, Σⱼ (x[j] - c[j])² from +0.0, j
// ascending, and the first centre of strictly smallest distance below the
// row's entry in `distances` (+infinity on entry), written to `labels`.
VELMORAN_KERNEL_BODY void assign_body(const double* X, std::size_t d, std::size_t lo, std::size_t hi,
                                      const double* panels, std::size_t k, double* distances, std::uint64_t* labels) {
    for (std::size_t i = lo; i < hi; i += row_block) {
        const std::size_t count = std::min(row_block, hi - i);
        const double* x[row_block];
        for (std::size_t r = 0; r < row_block; ++r) x[r] = X + (i + std::min(r, count - 1)) * d;
        for (std::size_t b = 0; b * lanes < k; ++b) {
            const double* panel = panels + b * d * lanes;
            LaneVector sums[row_block] = {};
            for (std::size_t j = 0; j < d; ++j) {
                LaneVector p;
                std::memcpy(&p, panel + j * lanes, sizeof p);
                for (std::size_t r = 0; r < row_block; ++r) {
                    const LaneVector diff = x[r][j] - p;
                    sums[r] += diff * diff;
                }
            }
            double block[row_block * lanes];
            std::memcpy(block, sums, sizeof sums);
            const std::size_t in_panel = std::min(lanes, k - b * lanes);
            for (std::size_t r = 0; r < count; ++r)
                for (std::size_t l = 0; l < in_panel; ++l)
                    if (block[r * lanes + l] < distances[i + r]) {
                        distances[i + r] = block[r * lanes + l];
                        labels[i + r] = b * lanes + l;
                    }
        }
    }
}

VELMORAN_TARGET_AVX512 void assign_avx512(const double* X, std::size_t d, std::size_t lo, std::size_t hi,
                                          const double* panels, std::size_t k, double* distances,
                                          std::uint64_t* labels) {
    assign_body(X, d, lo, hi, panels, k, distances, labels);
}
VELMORAN_TARGET_AVX2 void assign_avx2(const double* X, std::size_t d, std::size_t lo, std::size_t hi,
                                      const double* panels, std::size_t k, double* distances, std::uint64_t* labels) {
    assign_body(X, d, lo, hi, panels, k, distances, labels);
}
void assign_baseline(const double* X, std::size_t d, std::size_t lo, std::size_t hi, const double* panels,
                     std::size_t k, double* distances, std::uint64_t* labels) {
    assign_body(X, d, lo, hi, panels, k, distances, labels);
}

void assign_rows(const double* X, std::size_t d, std::size_t lo, std::size_t hi, const double* panels, std::size_t k,
                 double* distances, std::uint64_t* labels) {
    if (cpu_has_avx512f()) return assign_avx512(X, d, lo, hi, panels, k, distances, labels);
    if (cpu_has_avx2()) return assign_avx2(X, d, lo, hi, panels, k, distances, labels);
    assign_baseline(X, d, lo, hi, panels, k, distances, labels);
}

// nearest[i] = min(nearest[i], Σⱼ (x_i[j] - c[j])² from -0.0), eight rows at a
// time so that their sums proceed side by side.
void nearest_update(const double* X, std::size_t d, std::size_t lo, std::size_t hi, const double* c, double* nearest) {
    constexpr std::size_t side_by_side = 8;
    for (std::size_t i = lo; i < hi; i += side_by_side) {
        const std::size_t count = std::min(side_by_side, hi - i);
        double sums[side_by_side];
        std::fill(sums, sums + side_by_side, -0.0);
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t r = 0; r < count; ++r) {
                const double diff = X[(i + r) * d + j] - c[j];
                sums[r] += diff * diff;
            }
        for (std::size_t r = 0; r < count; ++r)
            if (sums[r] < nearest[i + r]) nearest[i + r] = sums[r];
    }
}

}  // namespace

void DenseSamples::update_nearest(std::span<const double> centre, std::span<double> nearest) const {
    for_each_row_tile(rows(), [&](std::size_t lo, std::size_t hi) {
        nearest_update(X.data, cols(), lo, hi, centre.data(), nearest.data());
    });
}

void DenseSamples::copy_row(std::size_t i, std::span<double> centre) const {
    std::copy(row(i), row(i) + cols(), centre.begin());
}

void DenseSamples::add_row(std::size_t i, std::span<double> sums) const {
    const double* x = row(i);
    for (std::size_t j = 0; j < sums.size(); ++j) sums[j] += x[j];
}

Assignment DenseSamples::assign(const Array2<double>& centres) const {
    const std::size_t n = rows(), d = cols(), k = centres.shape[0];
    const std::vector<double> panels = transposed_panels(view_of(centres), (k + lanes - 1) / lanes);
    Assignment out{ClusterLabels(n, 0), 0.0};
    std::vector<double> distances(n, std::numeric_limits<double>::infinity());
    for_each_row_tile(n, [&](std::size_t lo, std::size_t hi) {
        assign_rows(X.data, d, lo, hi, panels.data(), k, distances.data(), out.labels.data());
    });
    for (double dist : distances) out.inertia += dist;
    return out;
}

}  // namespace velmoran::kmeans
