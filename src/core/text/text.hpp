// Text features: term-count and TF-IDF vectorizers over whitespace-split terms,
// and a table of random word vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/function_ref.hpp"
#include "core/base/result.hpp"
#include "core/base/zeroed_matrix.hpp"

namespace velmoran {

// Hashing that lets a map keyed by std::string be searched with a string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Calls on_term for each term of a document, in order: the document is first
// lower-cased with the full Unicode mapping when asked, then cut at runs of
// Unicode White_Space characters; no empty terms.
void for_each_term(std::string_view doc, bool lowercase, function_ref<void(std::string_view)> on_term);

// Fills the rows of a zeroed result with term counts, one row after another,
// and lists each row's non-zero columns. No entry is read before its first write:
// a read would map the page of zeros first, and the write then fault again.
class RowCounts {
public:
    explicit RowCounts(ZeroedMatrix& result) : result_(result), row_of_(result.shape[1], SIZE_MAX) {}

    void start_row(std::size_t row) {
        row_ = row;
        values_ = result_.row(row);
        touched_.clear();
    }
    void add(std::size_t column) {
        if (row_of_[column] != row_) {
            row_of_[column] = row_;
            values_[column] = 1.0;
            touched_.push_back(column);
        } else {
            values_[column] += 1.0;
        }
    }
    double* values() { return values_; }
    // The columns the row has counted, each once, in order of first count.
    std::vector<std::size_t>& touched() { return touched_; }

private:
    ZeroedMatrix& result_;
    std::vector<std::size_t> row_of_;  // the last row that counted each column
    std::size_t row_ = SIZE_MAX;
    double* values_ = nullptr;
    std::vector<std::size_t> touched_;
};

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
    // Drops the terms learnt since the vocabulary had `size` terms: how a fit
    // that runs out of memory leaves the vectorizer as it found it.
    void forget_from(std::size_t size) noexcept;
    // Adds one document's term counts to row `index` of a zeroed result in one
    // pass over its terms.
    void count_into(std::string_view doc, RowCounts& counts, std::size_t index) const;
};

// Term counts weighted by smoothed inverse document frequency, rows scaled to
// unit Euclidean length. The weights come from the documents of the last fit.
struct TfidfVectorizer {
    CountVectorizer counts;
    std::vector<double> idf;

    void fit(std::span<const std::string> docs);
    ZeroedMatrix transform(std::span<const std::string> docs) const;
    ZeroedMatrix fit_transform(std::span<const std::string> docs);

    // Fits and calls on_doc_column(document, column) with each learnt term's column, in order.
    void learn(std::span<const std::string> docs, function_ref<void(std::size_t, std::size_t)> on_doc_column);
    // Weighs the row of counts just counted and scales it to unit length.
    void weigh(RowCounts& row) const;
};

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
