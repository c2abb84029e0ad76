#include "core/neighbors/vector_store.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/float_order.hpp"
#include "core/base/parallel.hpp"
#include "core/base/row_major.hpp"

namespace velmoran {
namespace {

// Blocks of stored vectors scored by one task, which keeps only its m nearest.
constexpr std::size_t chunk_blocks = 512;

// By distance, NaN after every number, then by index: the order a stable sort by
// distance gives to pairs made in index order.
bool nearer(const Neighbor& a, const Neighbor& b) {
    if (nan_last_less(a.distance, b.distance)) return true;
    if (nan_last_less(b.distance, a.distance)) return false;
    return a.index < b.index;
}

// Keeps the m nearest of `pairs`, sorted.
void keep_nearest(std::vector<Neighbor>& pairs, std::size_t m) {
    if (m < pairs.size()) {
        std::nth_element(pairs.begin(), pairs.begin() + std::ptrdiff_t(m), pairs.end(), nearer);
        pairs.resize(m);
    }
    std::sort(pairs.begin(), pairs.end(), nearer);
}

}  // namespace

VectorStore::VectorStore(MatrixView<double> source) : vectors(source) {}

Result<VectorMatches> VectorStore::search(VectorView<double> query, std::size_t k) const {
    const std::size_t n = vectors.rows();
    if (query.size != vectors.cols()) return fail("Query dimension does not match vector store");
    const std::vector<double> q = contiguous_copy(query);
    const std::size_t m = std::min(k, n);
    const std::size_t chunks = (vectors.blocks() + chunk_blocks - 1) / chunk_blocks;
    std::vector<std::vector<Neighbor>> nearest(chunks);
    if (m > 0) {
        parallel_for_each(0, chunks, [&](std::size_t chunk) {
            std::vector<Neighbor>& pairs = nearest[chunk];
            pairs.reserve(chunk_blocks * RowBlocks::lanes);
            double distances[RowBlocks::lanes];
            const std::size_t last = std::min(vectors.blocks(), (chunk + 1) * chunk_blocks);
            for (std::size_t b = chunk * chunk_blocks; b < last; ++b) {
                vectors.distances(q.data(), b, distances);
                for (std::size_t l = 0; l < RowBlocks::lanes && b * RowBlocks::lanes + l < n; ++l)
                    pairs.push_back({std::sqrt(distances[l]), b * RowBlocks::lanes + l});
            }
            keep_nearest(pairs, m);
        });
    }
    std::vector<Neighbor> merged;
    for (const auto& pairs : nearest) merged.insert(merged.end(), pairs.begin(), pairs.end());
    keep_nearest(merged, m);
    VectorMatches matches;
    matches.indices.reserve(m);
    matches.distances.reserve(m);
    for (const Neighbor& p : merged) {
        matches.indices.push_back(static_cast<std::int64_t>(p.index));
        matches.distances.push_back(p.distance);
    }
    return matches;
}

}  // namespace velmoran
