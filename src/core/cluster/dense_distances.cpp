#include "core/cluster/dense_distances.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/base/cpu_dispatch.hpp"
#include "core/base/vector_lanes.hpp"

namespace velmoran::kmeans {
namespace {

// A tile of R rows is measured against a panel of eight centres at once, each
// of the R x 8 sums kept in its own vector lane in column order, so every sum
// equals the one-at-a-time sum. A panel spans 8 / W vectors of the unit's own
// width W (wider vectors would live in memory on narrower units) and R is as
// many rows as its registers hold beside a row of the panel. Each lane then
// keeps the first smallest of its own centres (and the smallest of the rest);
// the lanes are merged once the row has met every panel.
constexpr std::size_t panel_width = 8;

// Writes row's entries of `out` from each lane's smallest (panel index in
// `panel`) and each lane's smallest among its other centres.
VELMORAN_KERNEL_BODY void merge_lanes(std::size_t row, const double* best, const long long* panel, const double* other,
                                      NearestOut out) {
    double distance = std::numeric_limits<double>::infinity();
    std::uint64_t label = 0;
    std::size_t lane = 0;
    for (std::size_t l = 0; l < panel_width; ++l) {
        const std::uint64_t centre = static_cast<std::uint64_t>(panel[l]) * panel_width + l;
        if (best[l] < distance || (best[l] == distance && centre < label)) {
            distance = best[l];
            label = centre;
            lane = l;
        }
    }
    out.labels[row] = label;
    out.distances[row] = distance;
    if (out.second == nullptr) return;
    double second = other[lane];
    for (std::size_t l = 0; l < panel_width; ++l)
        if (l != lane && best[l] < second) second = best[l];
    out.second[row] = second;
}

template <std::size_t W, std::size_t R, bool with_second>
VELMORAN_KERNEL_BODY void nearest_body(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                       const double* panels, std::size_t k, NearestOut out) {
    using V = lanes::Vec<W>::Lanes;
    using Index = lanes::Vec<W>::Mask;
    constexpr std::size_t N = panel_width / W;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < count; s += R) {
        const std::size_t in_block = std::min(R, count - s);
        const double* x[R];
        for (std::size_t r = 0; r < R; ++r) x[r] = X + rows[s + std::min(r, in_block - 1)] * d;
        V best[R][N], other[R][N];
        Index panel_of[R][N];
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t v = 0; v < N; ++v) {
                best[r][v] = V{} + infinity;
                other[r][v] = V{} + infinity;
                panel_of[r][v] = Index{};
            }
        for (std::size_t b = 0; b * panel_width < k; ++b) {
            const double* panel = panels + b * d * panel_width;
            V sums[R][N] = {};
            for (std::size_t j = 0; j < d; ++j) {
                V p[N];
                for (std::size_t v = 0; v < N; ++v) std::memcpy(&p[v], panel + j * panel_width + v * W, sizeof p[v]);
                // (p - x)² is (x - p)² to the bit; x on the right lets AVX-512
                // take it as a broadcast memory operand of the subtraction.
                for (std::size_t r = 0; r < R; ++r) {
                    const double xj = x[r][j];
                    for (std::size_t v = 0; v < N; ++v) {
                        const V diff = p[v] - xj;
                        sums[r][v] += diff * diff;
                    }
                }
            }
            const Index here = Index{} + static_cast<long long>(b);
            for (std::size_t r = 0; r < R; ++r)
                for (std::size_t v = 0; v < N; ++v) {
                    const Index won = sums[r][v] < best[r][v];
                    if constexpr (with_second)
                        other[r][v] = won ? best[r][v] : (sums[r][v] < other[r][v] ? sums[r][v] : other[r][v]);
                    best[r][v] = won ? sums[r][v] : best[r][v];
                    panel_of[r][v] = won ? here : panel_of[r][v];
                }
        }
        for (std::size_t r = 0; r < in_block; ++r) {
            double best_of[panel_width], other_of[panel_width];
            long long panel_index[panel_width];
            std::memcpy(best_of, best[r], sizeof best_of);
            std::memcpy(other_of, other[r], sizeof other_of);
            std::memcpy(panel_index, panel_of[r], sizeof panel_index);
            merge_lanes(rows[s + r], best_of, panel_index, other_of, out);
        }
    }
}

// R rows side by side, or one row alone (a tile of copies of one row would
// compute the same sums R times).
template <std::size_t R, bool with_second>
VELMORAN_TARGET_AVX512 void nearest_avx512(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                           const double* panels, std::size_t k, NearestOut out) {
    nearest_body<8, R, with_second>(X, d, rows, count, panels, k, out);
}
template <std::size_t R, bool with_second>
VELMORAN_TARGET_AVX2 void nearest_avx2(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                       const double* panels, std::size_t k, NearestOut out) {
    nearest_body<4, R, with_second>(X, d, rows, count, panels, k, out);
}
template <std::size_t R, bool with_second>
void nearest_baseline(const double* X, std::size_t d, const std::size_t* rows, std::size_t count, const double* panels,
                      std::size_t k, NearestOut out) {
    nearest_body<2, R, with_second>(X, d, rows, count, panels, k, out);
}

template <bool with_second>
void nearest_dispatch(const double* X, std::size_t d, const std::size_t* rows, std::size_t count, const double* panels,
                      std::size_t k, NearestOut out) {
    const bool one = count == 1;
    if (cpu_has_avx512f())
        return one ? nearest_avx512<1, with_second>(X, d, rows, count, panels, k, out)
                   : nearest_avx512<4, with_second>(X, d, rows, count, panels, k, out);
    if (cpu_has_avx2())
        return one ? nearest_avx2<1, with_second>(X, d, rows, count, panels, k, out)
                   : nearest_avx2<4, with_second>(X, d, rows, count, panels, k, out);
    if (one) return nearest_baseline<1, with_second>(X, d, rows, count, panels, k, out);
    nearest_baseline<2, with_second>(X, d, rows, count, panels, k, out);
}

// Eight rows side by side, each against its own centre.
VELMORAN_KERNEL_BODY void own_body(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                   const double* centres, const std::uint64_t* labels, double* distances) {
    constexpr std::size_t side_by_side = 8;
    for (std::size_t s = 0; s < count; s += side_by_side) {
        const std::size_t in_block = std::min(side_by_side, count - s);
        const double* x[side_by_side];
        const double* c[side_by_side];
        for (std::size_t r = 0; r < side_by_side; ++r) {
            const std::size_t row = rows[s + std::min(r, in_block - 1)];
            x[r] = X + row * d;
            c[r] = centres + labels[row] * d;
        }
        double sums[side_by_side] = {};
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t r = 0; r < side_by_side; ++r) {
                const double diff = x[r][j] - c[r][j];
                sums[r] += diff * diff;
            }
        for (std::size_t r = 0; r < in_block; ++r) distances[rows[s + r]] = sums[r];
    }
}

VELMORAN_TARGET_AVX512 void own_avx512(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                       const double* centres, const std::uint64_t* labels, double* distances) {
    own_body(X, d, rows, count, centres, labels, distances);
}
VELMORAN_TARGET_AVX2 void own_avx2(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                   const double* centres, const std::uint64_t* labels, double* distances) {
    own_body(X, d, rows, count, centres, labels, distances);
}
void own_baseline(const double* X, std::size_t d, const std::size_t* rows, std::size_t count, const double* centres,
                  const std::uint64_t* labels, double* distances) {
    own_body(X, d, rows, count, centres, labels, distances);
}

}  // namespace

CentrePanels centre_panels(const Array2<double>& centres) {
    const std::size_t k = centres.shape[0], d = centres.shape[1];
    const std::size_t panels = (k + panel_width - 1) / panel_width;
    CentrePanels out{k, std::vector<double>(NdArray<double, 3>::allocatable_count({panels, d, panel_width}),
                                            std::numeric_limits<double>::quiet_NaN())};
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t j = 0; j < d; ++j)
            out.values[((c / panel_width) * d + j) * panel_width + c % panel_width] = centres.data[c * d + j];
    return out;
}

void set_centre(CentrePanels& panels, std::size_t c, const double* values, std::size_t d) {
    if (d == 0) return;  // rows without columns: the panels hold nothing
    double* lane = &panels.values[(c / panel_width) * d * panel_width + c % panel_width];
    for (std::size_t j = 0; j < d; ++j) lane[j * panel_width] = values[j];
}

void nearest_of_rows(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                     const CentrePanels& panels, NearestOut out) {
    if (out.second != nullptr)
        return nearest_dispatch<true>(X, d, rows, count, panels.values.data(), panels.count, out);
    nearest_dispatch<false>(X, d, rows, count, panels.values.data(), panels.count, out);
}

void own_centre_distances(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                          const double* centres, const std::uint64_t* labels, double* distances) {
    if (cpu_has_avx512f()) return own_avx512(X, d, rows, count, centres, labels, distances);
    if (cpu_has_avx2()) return own_avx2(X, d, rows, count, centres, labels, distances);
    own_baseline(X, d, rows, count, centres, labels, distances);
}

}  // namespace velmoran::kmeans
