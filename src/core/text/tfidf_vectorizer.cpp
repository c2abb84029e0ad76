#include "core/text/tfidf_vectorizer.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/fault.hpp"

namespace velmoran {

namespace {

// Weighs the row of counts just counted and scales it to unit length.
void weigh(RowCounts& row, std::span<const double> idf) {
    double* values = row.values();
    std::vector<std::size_t>& touched = row.touched();
    // Ascending columns: the same sum of squares as over the whole row, whose
    // other entries add nothing.
    std::sort(touched.begin(), touched.end());
    double squares = 0.0;
    for (std::size_t t : touched) {
        values[t] *= idf[t];
        squares += values[t] * values[t];
    }
    if (squares > 0.0) {
        const double norm = std::sqrt(squares);
        for (std::size_t t : touched) values[t] /= norm;
    }
}

}  // namespace

void TfidfVectorizer::fit(std::span<const std::string> docs) {
    CountVectorizer::NewTerms fresh;
    std::vector<double> weights = learn(docs, fresh, [](std::size_t, std::size_t) {});
    counts.adopt(std::move(fresh));
    idf = std::move(weights);
}

std::vector<double> TfidfVectorizer::learn(std::span<const std::string> docs, CountVectorizer::NewTerms& fresh,
                                           function_ref<void(std::size_t, std::size_t)> on_doc_column) const {
    // Document frequencies, gathered while the terms are learnt: last_doc[t] is
    // the last document counted for term t, so a term counts once per document.
    const std::size_t known = counts.vocabulary.size();
    std::vector<double> df(known, 0.0);
    std::vector<std::size_t> last_doc(known, SIZE_MAX);
    for (std::size_t d = 0; d < docs.size(); ++d)
        counts.learn(docs[d], fresh, [&](std::size_t t) {
            if (t == df.size()) {
                df.push_back(0.0);
                last_doc.push_back(SIZE_MAX);
            }
            if (last_doc[t] != d) {
                last_doc[t] = d;
                df[t] += 1.0;
            }
            on_doc_column(d, t);
        });
    const double n = static_cast<double>(docs.size());
    for (double& w : df) w = std::log((n + 1.0) / (w + 1.0)) + 1.0;
    return df;
}

ZeroedMatrix TfidfVectorizer::transform(std::span<const std::string> docs) const {
    const std::size_t columns = counts.vocabulary.size();
    check(idf.size() == columns, "idf does not cover the vocabulary");
    ZeroedMatrix weighted = term_matrix(docs.size(), columns);
    RowCounts row_counts(weighted);
    for (std::size_t row = 0; row < docs.size(); ++row) {
        counts.count_into(docs[row], row_counts, row);
        weigh(row_counts, idf);
    }
    return weighted;
}

ZeroedMatrix TfidfVectorizer::fit_transform(std::span<const std::string> docs) {
    CountVectorizer::NewTerms fresh;
    LearntColumns learnt;
    learnt.ends.assign(docs.size(), 0);
    std::vector<double> weights = learn(docs, fresh, [&](std::size_t d, std::size_t t) {
        learnt.columns.push_back(t);
        learnt.ends[d] = learnt.columns.size();
    });
    // A document without known terms ends where the one before it does.
    for (std::size_t d = 1; d < docs.size(); ++d) learnt.ends[d] = std::max(learnt.ends[d], learnt.ends[d - 1]);
    ZeroedMatrix weighted = term_matrix(docs.size(), weights.size());
    RowCounts row_counts(weighted);
    for (std::size_t row = 0; row < docs.size(); ++row) {
        row_counts.start_row(row);
        for (std::size_t t : learnt.of(row)) row_counts.add(t);
        weigh(row_counts, weights);
    }
    counts.adopt(std::move(fresh));
    idf = std::move(weights);
    return weighted;
}

}  // namespace velmoran
