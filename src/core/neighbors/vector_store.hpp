// An exact nearest-vector index: every query scans all stored vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/neighbors/neighbor_list.hpp"

namespace velmoran {

struct VectorMatches {
    std::vector<std::int64_t> indices;  // nearest first
    std::vector<double> distances;      // Euclidean, in the same order
};

struct VectorStore {
    RowBlocks vectors;  // a copy; row i is vector i

    explicit VectorStore(MatrixView<double> source);

    // The min(k, n) stored vectors nearest to `query`, ordered by distance, then
    // index; NaN distances come after every number.
    Result<VectorMatches> search(VectorView<double> query, std::size_t k) const;
};

}  // namespace velmoran
