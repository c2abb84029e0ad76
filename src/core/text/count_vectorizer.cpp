#include "core/text/count_vectorizer.hpp"

namespace velmoran {

void CountVectorizer::learn(std::string_view doc, function_ref<void(std::size_t)> on_column) {
    for_each_term(doc, lowercase, [&](std::string_view term) {
        auto it = vocabulary.find(term);
        if (it == vocabulary.end()) it = vocabulary.emplace(std::string(term), vocabulary.size()).first;
        on_column(it->second);
    });
}

void CountVectorizer::forget_from(std::size_t size) noexcept {
    std::erase_if(vocabulary, [size](const auto& entry) { return entry.second >= size; });
}

void CountVectorizer::fit(std::span<const std::string> docs) {
    all_or_nothing([&] {
        for (const std::string& doc : docs) learn(doc, [](std::size_t) {});
    });
}

void CountVectorizer::count_into(std::string_view doc, RowCounts& counts, std::size_t index) const {
    counts.start_row(index);
    for_each_term(doc, lowercase, [&](std::string_view term) {
        if (const auto it = vocabulary.find(term); it != vocabulary.end()) counts.add(it->second);
    });
}

// Rows of a large vocabulary are mostly zero: only their non-zero counts are
// written, so untouched pages of the result are never even mapped.
ZeroedMatrix CountVectorizer::transform(std::span<const std::string> docs) const {
    ZeroedMatrix result = term_matrix(docs.size(), vocabulary.size());
    RowCounts counts(result);
    for (std::size_t row = 0; row < docs.size(); ++row) count_into(docs[row], counts, row);
    return result;
}

ZeroedMatrix CountVectorizer::fit_transform(std::span<const std::string> docs) {
    return all_or_nothing([&] {
        LearntColumns learnt;
        learnt.ends.reserve(docs.size());
        for (const std::string& doc : docs) {
            learn(doc, [&](std::size_t t) { learnt.columns.push_back(t); });
            learnt.ends.push_back(learnt.columns.size());
        }
        ZeroedMatrix result = term_matrix(docs.size(), vocabulary.size());
        RowCounts counts(result);
        for (std::size_t row = 0; row < docs.size(); ++row) {
            counts.start_row(row);
            for (std::size_t t : learnt.of(row)) counts.add(t);
        }
        return result;
    });
}

}  // namespace velmoran
