// CountVectorizer: term counts per document over a growing vocabulary.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/base/function_ref.hpp"
#include "core/base/zeroed_matrix.hpp"
#include "core/text/shared.hpp"

namespace velmoran {

// Counts terms per document. The vocabulary maps each term to its column, in
// order of first appearance over every fit; terms are never removed.
struct CountVectorizer {
    StringMap<std::size_t> vocabulary;
    bool lowercase = true;

    // Terms a fit meets that the vocabulary lacks, numbered on from its last
    // column. They join the vocabulary only once the fit has succeeded, so a fit
    // that fails (out of memory while learning, or for its result) leaves the
    // vectorizer as it found it.
    using NewTerms = StringMap<std::size_t>;

    void fit(std::span<const std::string> docs);
    ZeroedMatrix transform(std::span<const std::string> docs) const;
    ZeroedMatrix fit_transform(std::span<const std::string> docs);

    // Calls on_column with the column of each term of one document, in order;
    // terms new to both the vocabulary and `fresh` are added to `fresh`.
    void learn(std::string_view doc, NewTerms& fresh, function_ref<void(std::size_t)> on_column) const;
    // Adds the new terms to the vocabulary; when that runs out of memory, the
    // vocabulary is left unchanged.
    void adopt(NewTerms&& fresh);
    // Adds one document's term counts to row `index` of a zeroed result in one
    // pass over its terms.
    void count_into(std::string_view doc, RowCounts& counts, std::size_t index) const;
};

}  // namespace velmoran
