#include "core/cluster/dense_samples.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/base/parallel.hpp"

namespace velmoran::kmeans {
namespace {

// Distances are computed for a tile of row_block rows against a panel of
// `lanes` centres at once, each of the row_block x lanes sums kept in its own
// lane in column order, so every sum equals the one-at-a-time sum.
constexpr std::size_t lanes = 8;
constexpr std::size_t row_block = 4;

// The centres transposed by panels of `lanes`: panel b holds, for every column
// j, the values of centres b·lanes .. b·lanes + lanes - 1 side by side (0.0 past k).
std::vector<double> centre_panels(const Array2<double>& C) {
    const std::size_t k = C.shape[0], d = C.shape[1];
    const std::size_t panels = (k + lanes - 1) / lanes;
    std::vector<double> out(panels * d * lanes, 0.0);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t j = 0; j < d; ++j) out[(c / lanes) * d * lanes + j * lanes + c % lanes] = C.data[c * d + j];
    return out;
}

// out[r·lanes + l] = Σⱼ (x_r[j] - panel[j][l])², from +0.0, j ascending.
__attribute__((target_clones("avx512f", "avx2", "default"))) void panel_distances(const double* const* x,
                                                                                   const double* panel,
                                                                                   std::size_t d, double* out) {
    double sums[row_block][lanes] = {};
    for (std::size_t j = 0; j < d; ++j) {
        const double* p = panel + j * lanes;
        for (std::size_t r = 0; r < row_block; ++r) {
            const double xv = x[r][j];
            for (std::size_t l = 0; l < lanes; ++l) {
                const double diff = xv - p[l];
                sums[r][l] += diff * diff;
            }
        }
    }
    for (std::size_t r = 0; r < row_block; ++r)
        for (std::size_t l = 0; l < lanes; ++l) out[r * lanes + l] = sums[r][l];
}

// nearest[i] = min(nearest[i], Σⱼ (x_i[j] - c[j])² from -0.0), for `lanes` rows at once.
__attribute__((target_clones("avx512f", "avx2", "default"))) void nearest_update(const double* X, std::size_t d,
                                                                                  std::size_t lo, std::size_t hi,
                                                                                  const double* c,
                                                                                  double* nearest) {
    std::size_t i = lo;
    for (; i + lanes <= hi; i += lanes) {
        double sums[lanes];
        for (std::size_t l = 0; l < lanes; ++l) sums[l] = -0.0;
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t l = 0; l < lanes; ++l) {
                const double diff = X[(i + l) * d + j] - c[j];
                sums[l] += diff * diff;
            }
        for (std::size_t l = 0; l < lanes; ++l)
            if (sums[l] < nearest[i + l]) nearest[i + l] = sums[l];
    }
    for (; i < hi; ++i) {
        double sum = -0.0;
        for (std::size_t j = 0; j < d; ++j) {
            const double diff = X[i * d + j] - c[j];
            sum += diff * diff;
        }
        if (sum < nearest[i]) nearest[i] = sum;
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
    const std::vector<double> panels = centre_panels(centres);
    Assignment out{ClusterLabels(n, 0), 0.0};
    std::vector<double> distances(n, std::numeric_limits<double>::infinity());
    for_each_row_tile(n, [&](std::size_t lo, std::size_t hi) {
        double block[row_block * lanes];
        for (std::size_t i = lo; i < hi; i += row_block) {
            const std::size_t count = std::min(row_block, hi - i);
            const double* x[row_block];
            for (std::size_t r = 0; r < row_block; ++r) x[r] = row(i + std::min(r, count - 1));
            for (std::size_t b = 0; b * lanes < k; ++b) {
                panel_distances(x, panels.data() + b * d * lanes, d, block);
                const std::size_t in_panel = std::min(lanes, k - b * lanes);
                for (std::size_t r = 0; r < count; ++r)
                    for (std::size_t l = 0; l < in_panel; ++l)
                        if (block[r * lanes + l] < distances[i + r]) {
                            distances[i + r] = block[r * lanes + l];
                            out.labels[i + r] = b * lanes + l;
                        }
            }
        }
    });
    for (double dist : distances) out.inertia += dist;
    return out;
}

}  // namespace velmoran::kmeans
