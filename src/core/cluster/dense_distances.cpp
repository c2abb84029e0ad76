#include "core/cluster/dense_distances.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/base/cpu_dispatch.hpp"

namespace velmoran::kmeans {
namespace {

// A tile of row_block rows is measured against a panel of `lanes` centres at
// once, each of the row_block x lanes sums kept in its own vector lane in column
// order, so every sum equals the one-at-a-time sum. Each lane then keeps the
// first smallest of its own centres (and the smallest of the rest); the lanes
// are merged once the row has met every panel.
constexpr std::size_t lanes = 8;
constexpr std::size_t row_block = 4;
using LaneVector = double __attribute__((vector_size(lanes * sizeof(double))));
using LaneIndex = long long __attribute__((vector_size(lanes * sizeof(long long))));

template <class V, class T>
VELMORAN_KERNEL_BODY V splat(T x) {
    V v;
    for (std::size_t l = 0; l < lanes; ++l) v[l] = x;
    return v;
}

// Writes row's entries of `out` from each lane's smallest (panel index in
// `panel`) and each lane's smallest among its other centres.
VELMORAN_KERNEL_BODY void merge_lanes(std::size_t row, const LaneVector& best, const LaneIndex& panel,
                                      const LaneVector& other, NearestOut out) {
    double distance = std::numeric_limits<double>::infinity();
    std::uint64_t label = 0;
    std::size_t lane = 0;
    for (std::size_t l = 0; l < lanes; ++l) {
        const std::uint64_t centre = static_cast<std::uint64_t>(panel[l]) * lanes + l;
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
    for (std::size_t l = 0; l < lanes; ++l)
        if (l != lane && best[l] < second) second = best[l];
    out.second[row] = second;
}

template <bool with_second>
VELMORAN_KERNEL_BODY void nearest_body(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                       const double* panels, std::size_t k, NearestOut out) {
    const LaneVector infinity = splat<LaneVector>(std::numeric_limits<double>::infinity());
    for (std::size_t s = 0; s < count; s += row_block) {
        const std::size_t in_block = std::min(row_block, count - s);
        const double* x[row_block];
        for (std::size_t r = 0; r < row_block; ++r) x[r] = X + rows[s + std::min(r, in_block - 1)] * d;
        LaneVector best[row_block], other[row_block];
        LaneIndex panel_of[row_block];
        for (std::size_t r = 0; r < row_block; ++r) {
            best[r] = infinity;
            other[r] = infinity;
            panel_of[r] = LaneIndex{};
        }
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
            const LaneIndex here = splat<LaneIndex>(static_cast<long long>(b));
            for (std::size_t r = 0; r < row_block; ++r) {
                const LaneIndex won = sums[r] < best[r];
                if constexpr (with_second) other[r] = won ? best[r] : (sums[r] < other[r] ? sums[r] : other[r]);
                best[r] = won ? sums[r] : best[r];
                panel_of[r] = won ? here : panel_of[r];
            }
        }
        for (std::size_t r = 0; r < in_block; ++r) merge_lanes(rows[s + r], best[r], panel_of[r], other[r], out);
    }
}

template <bool with_second>
VELMORAN_TARGET_AVX512 void nearest_avx512(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                           const double* panels, std::size_t k, NearestOut out) {
    nearest_body<with_second>(X, d, rows, count, panels, k, out);
}
template <bool with_second>
VELMORAN_TARGET_AVX2 void nearest_avx2(const double* X, std::size_t d, const std::size_t* rows, std::size_t count,
                                       const double* panels, std::size_t k, NearestOut out) {
    nearest_body<with_second>(X, d, rows, count, panels, k, out);
}
template <bool with_second>
void nearest_baseline(const double* X, std::size_t d, const std::size_t* rows, std::size_t count, const double* panels,
                      std::size_t k, NearestOut out) {
    nearest_body<with_second>(X, d, rows, count, panels, k, out);
}

template <bool with_second>
void nearest_dispatch(const double* X, std::size_t d, const std::size_t* rows, std::size_t count, const double* panels,
                      std::size_t k, NearestOut out) {
    if (cpu_has_avx512f()) return nearest_avx512<with_second>(X, d, rows, count, panels, k, out);
    if (cpu_has_avx2()) return nearest_avx2<with_second>(X, d, rows, count, panels, k, out);
    nearest_baseline<with_second>(X, d, rows, count, panels, k, out);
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
    const std::size_t panels = (k + lanes - 1) / lanes;
    CentrePanels out{k, std::vector<double>(NdArray<double, 3>::allocatable_count({panels, d, lanes}),
                                            std::numeric_limits<double>::quiet_NaN())};
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t j = 0; j < d; ++j)
            out.values[((c / lanes) * d + j) * lanes + c % lanes] = centres.data[c * d + j];
    return out;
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
