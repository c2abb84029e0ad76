// Word2Vec: a table of random word vectors.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/text/shared.hpp"

namespace velmoran {

// A table of word vectors drawn uniformly from [-1, 1) for every word seen at
// least min_count times. Nothing is trained; `window` is kept but not used.
struct Word2Vec {
    std::optional<StringMap<Array1<double>>> embeddings;
    std::size_t vector_size = 100;
    std::size_t window = 5;
    std::size_t min_count = 5;

    // Replaces the whole table; on failure the previous table stays.
    Status fit(std::span<const std::vector<std::string>> sentences);
};

}  // namespace velmoran
