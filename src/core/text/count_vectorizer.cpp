#include "core/text/count_vectorizer.hpp"

namespace velmoran {

void CountVectorizer::learn(std::string_view doc, NewTerms& fresh, function_ref<void(std::size_t)> on_column) const {
    for_each_term(doc, lowercase, [&](std::string_view term) {
        // A term is in at most one of the two maps: the larger is searched first.
        const StringMap<std::size_t>& larger = fresh.size() > vocabulary.size() ? fresh : vocabulary;
        const StringMap<std::size_t>& smaller = &larger == &fresh ? vocabulary : fresh;
        for (const StringMap<std::size_t>* map : {&larger, &smaller})
            if (!map->empty())
                if (const auto it = map->find(term); it != map->end()) return on_column(it->second);
        on_column(fresh.emplace(std::string(term), vocabulary.size() + fresh.size()).first->second);
    });
}

void CountVectorizer::adopt(NewTerms&& fresh) {
    if (vocabulary.empty()) {
        vocabulary.swap(fresh);
        return;
    }
    // Room for every new term first (a failure there changes nothing); the
    // merge then only relinks the new terms' nodes.
    vocabulary.reserve(vocabulary.size() + fresh.size());
    vocabulary.merge(fresh);
}

void CountVectorizer::fit(std::span<const std::string> docs) {
    NewTerms fresh;
    for (const std::string& doc : docs) learn(doc, fresh, [](std::size_t) {});
    adopt(std::move(fresh));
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
    NewTerms fresh;
    LearntColumns learnt;
    learnt.ends.reserve(docs.size());
    for (const std::string& doc : docs) {
        learn(doc, fresh, [&](std::size_t t) { learnt.columns.push_back(t); });
        learnt.ends.push_back(learnt.columns.size());
    }
    ZeroedMatrix result = term_matrix(docs.size(), vocabulary.size() + fresh.size());
    RowCounts counts(result);
    for (std::size_t row = 0; row < docs.size(); ++row) {
        counts.start_row(row);
        for (std::size_t t : learnt.of(row)) counts.add(t);
    }
    adopt(std::move(fresh));
    return result;
}

}  // namespace velmoran
