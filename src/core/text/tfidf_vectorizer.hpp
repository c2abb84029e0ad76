// TfidfVectorizer: term counts weighted by inverse document frequency.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/base/function_ref.hpp"
#include "core/base/zeroed_matrix.hpp"
#include "core/text/count_vectorizer.hpp"
#include "core/text/shared.hpp"

namespace velmoran {

// Term counts weighted by smoothed inverse document frequency, rows scaled to
// unit Euclidean length. The weights come from the documents of the last fit.
struct TfidfVectorizer {
    CountVectorizer counts;
    std::vector<double> idf;

    void fit(std::span<const std::string> docs);
    ZeroedMatrix transform(std::span<const std::string> docs) const;
    ZeroedMatrix fit_transform(std::span<const std::string> docs);

    // Learns the terms of docs into `fresh`, calls on_doc_column(document,
    // column) with each term's column, in order, and returns the weights of this
    // fit; neither the vocabulary nor idf changes.
    std::vector<double> learn(std::span<const std::string> docs, CountVectorizer::NewTerms& fresh,
                              function_ref<void(std::size_t, std::size_t)> on_doc_column) const;
};

}  // namespace velmoran
