// Node embeddings from uniform random walks trained with skip-gram and
// negative sampling.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Node id -> neighbour ids (duplicates and self-references allowed).
using AdjacencyList = std::unordered_map<std::size_t, std::vector<std::size_t>>;

// Row i of the embeddings belongs to node id i, for every id up to the largest
// key. Walks pick neighbours uniformly; `p` and `q` are kept but not used.
struct Node2Vec {
    std::optional<Array2<double>> embeddings;
    double p = 1.0;
    double q = 1.0;
    std::size_t walk_length = 80;
    std::size_t num_walks = 10;
    std::size_t embedding_dim = 128;

    // Replaces the embeddings; on failure the previous ones stay.
    Status fit(const AdjacencyList& graph);
};

}  // namespace velmoran
