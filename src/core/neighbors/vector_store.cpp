#include "core/neighbors/vector_store.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/float_order.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"
#include "core/neighbors/neighbor_list.hpp"

namespace velmoran {
namespace {

// Stored vectors scored by one task.
constexpr std::size_t chunk_rows = 4096;

bool nearer(const Neighbor& a, const Neighbor& b) {
    if (nan_last_less(a.distance, b.distance)) return true;
    if (nan_last_less(b.distance, a.distance)) return false;
    return a.index < b.index;
}

}  // namespace

VectorStore::VectorStore(MatrixView<double> source)
    : vectors({source.rows, source.cols}, row_major_copy(source)) {}

Result<VectorMatches> VectorStore::search(VectorView<double> query, std::size_t k) const {
    const std::size_t n = vectors.shape[0], d = vectors.shape[1];
    if (query.size != d) return fail("Query dimension does not match vector store");
    const std::vector<double> q = contiguous_copy(query);
    std::vector<Neighbor> pairs(n);
    parallel_for(0, (n + chunk_rows - 1) / chunk_rows, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first * chunk_rows; i < std::min(n, last * chunk_rows); ++i)
            pairs[i] = {std::sqrt(squared_distance(vectors.data.data() + i * d, q.data(), d)), i};
    });
    // The m nearest by (distance, index): the order a stable sort by distance gives.
    const std::size_t m = std::min(k, n);
    const auto end = pairs.begin() + std::ptrdiff_t(m);
    if (m < n) std::nth_element(pairs.begin(), end, pairs.end(), nearer);
    std::sort(pairs.begin(), end, nearer);
    VectorMatches matches;
    matches.indices.reserve(m);
    matches.distances.reserve(m);
    for (auto it = pairs.begin(); it != end; ++it) {
        matches.indices.push_back(static_cast<std::int64_t>(it->index));
        matches.distances.push_back(it->distance);
    }
    return matches;
}

}  // namespace velmoran
