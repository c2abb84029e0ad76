#include "core/cluster/dbscan.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <optional>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/close_pairs.hpp"
#include "core/cluster/nearby_rows.hpp"
#include "core/cluster/neighbour_bits.hpp"
#include "core/cluster/radius_grid.hpp"

namespace velmoran {

namespace {

constexpr std::int64_t kNoise = -1;

constexpr std::size_t kExpansionBatch = 256;

// Rows not labelled yet, one bit each, for neighbours to skip the others
// without measuring them.
class Unlabelled {
public:
    explicit Unlabelled(std::size_t n) : bits_((n + 63) / 64, ~std::uint64_t{0}) {}
    void clear(std::size_t i) { bits_[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }
    const std::uint64_t* data() const { return bits_.data(); }

private:
    std::vector<std::uint64_t> bits_;
};

// Grows every cluster from its lowest-index unlabelled core point, in ascending
// order of those points. The order in which one growth expands its core points
// cannot change a label (a growth labels exactly the unlabelled rows
// density-reachable from its first point), so the points on the stack are
// expanded a batch at a time: their unlabelled neighbours are found on the pool,
// then labelled in turn. Only one batch's lists are held at once.
// Neighbours and core flags may hold the rows in another order: place[k] is
// where row k sits there (none: in place), and the labels come in that order.
template <class Neighbours>
std::vector<std::int64_t> grow_clusters(const Neighbours& neighbours, const std::vector<char>& core,
                                        const std::size_t* place) {
    const std::size_t n = core.size();
    std::vector<std::int64_t> labels(n, kNoise);
    Unlabelled unlabelled(n);
    std::vector<std::size_t> stack;
    std::vector<std::vector<std::size_t>> found(kExpansionBatch);
    auto label = [&](std::size_t q, std::int64_t cluster) {
        labels[q] = cluster;
        unlabelled.clear(q);
        if (core[q]) stack.push_back(q);
    };
    std::int64_t cluster = 0;
    for (std::size_t row = 0; row < n; ++row) {
        const std::size_t k = place == nullptr ? row : place[row];
        if (labels[k] != kNoise || !core[k]) continue;
        label(k, cluster);
        while (!stack.empty()) {
            const std::size_t count = std::min(stack.size(), kExpansionBatch);
            const std::size_t* batch = stack.data() + (stack.size() - count);
            parallel_for_each(0, count, [&](std::size_t b) {
                found[b].clear();
                neighbours.for_each_neighbour_among(batch[b], unlabelled.data(),
                                                    [&](std::size_t q) { found[b].push_back(q); });
            });
            stack.resize(stack.size() - count);
            for (std::size_t b = 0; b < count; ++b)
                for (std::size_t q : found[b])
                    if (labels[q] == kNoise) label(q, cluster);
        }
        ++cluster;
    }
    return labels;
}

// Core points from the neighbour counts, then the clusters grown from them.
template <class Neighbours>
DensityClusters grow_from(const Neighbours& neighbours, std::size_t n, std::size_t min_samples) {
    std::vector<char> core(n);
    parallel_for_each(0, n, [&](std::size_t i) { core[i] = neighbours.count_neighbours(i) >= min_samples; });
    DensityClusters out;
    for (std::size_t i = 0; i < n; ++i)
        if (core[i]) out.core_indices.push_back(i);
    out.labels = grow_clusters(neighbours, core, nullptr);
    return out;
}

DensityClusters by_grid(RadiusGrid& grid, std::size_t n, std::size_t min_samples) {
    grid.gather_rows();
    return grow_from(grid, n, min_samples);
}

DensityClusters by_grid(MatrixView<double> X, double r2, std::size_t min_samples) {
    std::vector<double> storage;
    RadiusGrid grid(row_major_view(X, storage), r2);
    return by_grid(grid, X.rows, min_samples);
}

// The rows' panels in an order that keeps near rows together, and the balls
// around them that leave out the tiles of panels too far apart.
struct NearbyPanels {
    explicit NearbyPanels(MatrixView<double> X, double r2)
        : order(nearby_order(X)), W(distance_panels(X, order.data())), balls(W, r2) {}

    template <class Sweep>
    auto sweep(Sweep&& run) const {
        auto blocks = [&](std::size_t a, std::size_t b) { return balls.blocks_apart(a, b); };
        auto panels = [&](std::size_t p, std::size_t q) { return balls.panels_apart(p, q); };
        const TileFilter filter{blocks, panels};
        return run(W, &filter);
    }

    std::vector<std::size_t> order;
    RowPanels W;
    PanelBalls balls;
};

DensityClusters by_bits(MatrixView<double> X, double r2, std::size_t min_samples) {
    const std::size_t n = X.rows;
    // The rows' panels and the bits of every pair.
    require_memory({bytes_for<double>(n + 15, X.cols), NeighbourBits::bytes(n), bytes_for<std::size_t>(n, 2)});
    std::vector<std::size_t> order;
    std::optional<NeighbourBits> bits;
    {
        NearbyPanels nearby(X, r2);
        bits.emplace(
            nearby.sweep([&](const RowPanels& W, const TileFilter* filter) { return NeighbourBits(W, r2, filter); }));
        order = std::move(nearby.order);
    }
    // Core points and labels found in the panels' order, clusters numbered in the rows'.
    std::vector<char> core(n);
    parallel_for_each(0, n, [&](std::size_t i) { core[i] = bits->count_neighbours(i) >= min_samples; });
    std::vector<std::size_t> place(n);
    for (std::size_t i = 0; i < n; ++i) place[order[i]] = i;
    const std::vector<std::int64_t> labels = grow_clusters(*bits, core, place.data());
    DensityClusters out{std::vector<std::int64_t>(n), {}};
    for (std::size_t i = 0; i < n; ++i) {
        out.labels[order[i]] = labels[i];
        if (core[i]) out.core_indices.push_back(order[i]);
    }
    std::sort(out.core_indices.begin(), out.core_indices.end());
    return out;
}

DensityClusters by_sweep(MatrixView<double> X, double r2, std::size_t min_samples) {
    // The rows' panels and order; a count, a parent and a core flag per row.
    require_memory({bytes_for<double>(X.rows + 15, X.cols), bytes_for<std::size_t>(X.rows, 2),
                    bytes_for<std::uint32_t>(X.rows, 3)});
    const NearbyPanels nearby(X, r2);
    return nearby.sweep([&](const RowPanels& W, const TileFilter* filter) {
        return sweep_density_clusters(W, nearby.order.data(), r2, min_samples, filter);
    });
}

// Costs in nanoseconds on one core of a current x86 server, measured on blobs of
// 2 to 64 columns: the grid measures each of its candidate pairs one at a time
// to count, in 0.5 + 0.5 d, and passes over them again from each core point to
// grow, measuring only the rows not labelled yet, in 0.5 at most; a sweep over
// the tiles of every pair sorts an unordered pair by its dot product in
// 2.2 + 0.055 d.
double grid_cost(const RadiusGrid& grid, std::size_t d) { return grid.candidate_pairs() * (1.0 + 0.5 * double(d)); }
double sweep_cost(std::size_t n, std::size_t d) { return 0.5 * double(n) * double(n) * (2.2 + 0.055 * double(d)); }

// Rows below which the bits of every pair (512 bytes a row) are not worth weighing.
constexpr std::size_t kFewRows = 4096;
// Rows whose pairs are measured to estimate the share of pairs within the
// radius: at most this many, and at most a quarter of the rows.
constexpr std::size_t kSampleRows = 1024;

// The share of ordered pairs of rows (each row with itself too) within r2, from
// rows spread evenly through X.
double pairs_within_share(MatrixView<double> X, double r2) {
    const std::size_t step = std::max<std::size_t>(4, (X.rows + kSampleRows - 1) / kSampleRows);
    MatrixView<double> sample = X;
    sample.rows = (X.rows + step - 1) / step;
    sample.row_stride = X.row_stride * static_cast<std::ptrdiff_t>(step);
    std::atomic<std::size_t> within{0};
    for_each_close_tile(distance_panels(sample), r2, [&](std::size_t p, std::size_t q, const CloseTile& tile) {
        std::size_t count = 0;
        for (std::uint16_t mask : tile.rows) count += static_cast<std::size_t>(std::popcount(mask));
        within.fetch_add(p == q ? count : 2 * count, std::memory_order_relaxed);
    });
    const double m = static_cast<double>(sample.rows);
    return static_cast<double>(within.load()) / (m * m);
}

// Whether this machine can hold the bits of every pair of n rows.
bool bits_fit(std::size_t n) {
    try {
        require_memory({NeighbourBits::bytes(n)});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The bits of every pair take n²/8 bytes; a list of each row's neighbours, 8
// bytes a neighbour. Bits are held where they take no more than those lists
// would, else the pairs within; where neither fits in memory, the grid, which
// holds a few values a row.
NeighbourRoute every_pair_route(MatrixView<double> X, double r2) {
    if (X.rows <= kFewRows) return NeighbourRoute::bits;
    if (pairs_within_share(X, r2) * 64.0 >= 1.0) return bits_fit(X.rows) ? NeighbourRoute::bits : NeighbourRoute::grid;
    return X.rows >> 32 == 0 ? NeighbourRoute::sweep : NeighbourRoute::grid;  // pairs of 32-bit indices
}

// The grid where counting and growing through it costs less than a sweep over
// every pair, else a sweep.
NeighbourRoute cheapest_route(MatrixView<double> X, double r2, const RadiusGrid& grid) {
    if (!(r2 >= 0.0) || grid_cost(grid, X.cols) <= sweep_cost(X.rows, X.cols)) return NeighbourRoute::grid;
    return every_pair_route(X, r2);
}

}  // namespace

DensityClusters density_clusters(MatrixView<double> X, double r2, std::size_t min_samples, NeighbourRoute route) {
    switch (route) {
        case NeighbourRoute::bits:
            return by_bits(X, r2, min_samples);
        case NeighbourRoute::sweep:
            return by_sweep(X, r2, min_samples);
        case NeighbourRoute::grid:
            break;
    }
    return by_grid(X, r2, min_samples);
}

RoutedClusters cheapest_density_clusters(MatrixView<double> X, double r2, std::size_t min_samples) {
    NeighbourRoute route;
    {
        std::vector<double> storage;
        RadiusGrid grid(row_major_view(X, storage), r2);
        route = cheapest_route(X, r2, grid);
        if (route == NeighbourRoute::grid) return {by_grid(grid, X.rows, min_samples), route};
    }
    return {density_clusters(X, r2, min_samples, route), route};
}

Status DBSCAN::fit(MatrixView<double> X) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    // The row-major copy, the grid's cell and order of every row, a label and a core flag.
    require_memory({row_major_copy_bytes(X), bytes_for<std::size_t>(X.rows, 4)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    DensityClusters found = cheapest_density_clusters(X, eps * eps, min_samples).clusters;
    labels = std::move(found.labels);
    core_sample_indices = std::move(found.core_indices);
    return {};
}

Result<std::vector<std::int64_t>> DBSCAN::fit_predict(MatrixView<double> X) {
    VM_TRY(fit(X));
    return *labels;
}

}  // namespace velmoran
