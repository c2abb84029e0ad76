#include "core/cluster/dbscan.hpp"

#include <algorithm>

#include "core/base/memory_need.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/base/validate.hpp"
#include "core/cluster/neighbour_bits.hpp"
#include "core/cluster/radius_grid.hpp"

namespace velmoran {

namespace {

constexpr std::int64_t kNoise = -1;

constexpr std::size_t kExpansionBatch = 256;

// Grows every cluster from its lowest-index unlabelled core point, in ascending
// order of those points. The order in which one growth expands its core points
// cannot change a label (a growth labels exactly the unlabelled rows
// density-reachable from its first point), so the points on the stack are
// expanded a batch at a time: their unlabelled neighbours are found on the pool,
// then labelled in turn. Only one batch's lists are held at once.
template <class Neighbours>
std::vector<std::int64_t> grow_clusters(const Neighbours& grid, const std::vector<char>& core) {
    const std::size_t n = core.size();
    std::vector<std::int64_t> labels(n, kNoise);
    std::vector<std::size_t> stack;
    std::vector<std::vector<std::size_t>> found(kExpansionBatch);
    std::int64_t cluster = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (labels[k] != kNoise || !core[k]) continue;
        labels[k] = cluster;
        stack.push_back(k);
        while (!stack.empty()) {
            const std::size_t count = std::min(stack.size(), kExpansionBatch);
            const std::size_t* batch = stack.data() + (stack.size() - count);
            parallel_for_each(0, count, [&](std::size_t b) {
                found[b].clear();
                grid.for_each_neighbour(batch[b], [&](std::size_t q) {
                    if (labels[q] == kNoise) found[b].push_back(q);
                });
            });
            stack.resize(stack.size() - count);
            for (std::size_t b = 0; b < count; ++b)
                for (std::size_t q : found[b]) {
                    if (labels[q] != kNoise) continue;
                    labels[q] = cluster;
                    if (core[q]) stack.push_back(q);
                }
        }
        ++cluster;
    }
    return labels;
}

// Past this many rows the bits of every pair take more than 128 MB.
constexpr std::size_t kMaxBitRows = std::size_t{1} << 15;

// Every pair measured once, side by side in vector lanes, costs less than the
// grid's candidates measured one at a time, twice, unless the grid keeps out
// nearly every pair: so whenever its cells keep a thirty-second of them or more.
bool measure_every_pair(const RadiusGrid& grid, std::size_t n, double r2) {
    const double pairs = static_cast<double>(n) * static_cast<double>(n);
    return r2 >= 0.0 && n <= kMaxBitRows && grid.candidate_pairs() * 32.0 >= pairs;
}

// Core points from the neighbour counts, then the clusters grown from them.
template <class Neighbours>
void cluster(const Neighbours& neighbours, std::size_t n, DBSCAN& model) {
    std::vector<char> core(n);
    parallel_for_each(0, n, [&](std::size_t i) { core[i] = neighbours.count_neighbours(i) >= model.min_samples; });
    std::vector<std::uint64_t> core_indices;
    for (std::size_t i = 0; i < n; ++i)
        if (core[i]) core_indices.push_back(i);
    model.labels = grow_clusters(neighbours, core);
    model.core_sample_indices = std::move(core_indices);
}

}  // namespace

Status DBSCAN::fit(MatrixView<double> X) {
    if (X.rows == 0 || X.cols == 0) return fail("Input array is empty");
    // The row-major copy, the grid's cell and order of every row, a label and a core flag.
    require_memory({row_major_copy_bytes(X), bytes_for<std::size_t>(X.rows, 4)});
    if (!all_finite(X)) return fail("Input contains NaN or infinity values");
    const std::size_t n = X.rows;
    const double r2 = eps * eps;
    {
        std::vector<double> storage;
        const RadiusGrid grid(row_major_view(X, storage), r2);
        if (!measure_every_pair(grid, n, r2)) {
            cluster(grid, n, *this);
            return {};
        }
    }
    // The rows' panels and the bits of every pair.
    require_memory({bytes_for<double>(n, X.cols), NeighbourBits::bytes(n)});
    cluster(NeighbourBits(X, r2), n, *this);
    return {};
}

Result<std::vector<std::int64_t>> DBSCAN::fit_predict(MatrixView<double> X) {
    VM_TRY(fit(X));
    return *labels;
}

}  // namespace velmoran
