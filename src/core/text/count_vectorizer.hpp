// CountVectorizer: term counts per document over a growing vocabulary.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/function_ref.hpp"
#include "core/base/zeroed_matrix.hpp"
#include "core/text/shared.hpp"

namespace velmoran {

// Counts terms per document. The vocabulary maps each term to its column, in
// order of first appearance over every fit; terms are never removed.
struct CountVectorizer {
    StringMap<std::size_t> vocabulary;
    bool lowercase = true;

    void fit(std::span<const std::string> docs);
    ZeroedMatrix transform(std::span<const std::string> docs) const;
    ZeroedMatrix fit_transform(std::span<const std::string> docs);

    // Learns the terms of one document and calls on_column with each term's column, in order.
    void learn(std::string_view doc, function_ref<void(std::size_t)> on_column);
    // Drops the terms learnt since the vocabulary had `size` terms.
    void forget_from(std::size_t size) noexcept;
    // Returns work(), which may learn terms; when it throws (out of memory while
    // learning, or for the result), the terms it learnt are dropped again, so a
    // failed fit leaves the vectorizer as it found it.
    template <class F>
    decltype(auto) all_or_nothing(F&& work) {
        const std::size_t known = vocabulary.size();
        try {
            return std::forward<F>(work)();
        } catch (...) {
            forget_from(known);
            throw;
        }
    }
    // Adds one document's term counts to row `index` of a zeroed result in one
    // pass over its terms.
    void count_into(std::string_view doc, RowCounts& counts, std::size_t index) const;
};

}  // namespace velmoran
