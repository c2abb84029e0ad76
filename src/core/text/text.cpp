#include "core/text/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "core/base/fault.hpp"
#include "core/base/rng.hpp"

namespace velmoran {
namespace {

// Byte length of the White_Space character that starts at s[i], or 0. Lead
// bytes never occur inside a UTF-8 sequence, so testing every byte is safe.
std::size_t separator_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    const unsigned lead = byte(0);
    if ((lead >= 0x09 && lead <= 0x0D) || lead == 0x20) return 1;
    if (lead == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
    if (lead == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;  // U+1680
    if (lead == 0xE2) {
        const unsigned last = byte(2);
        if (byte(1) == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
            return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3 : 0;
        return byte(1) == 0x81 && last == 0x9F ? 3 : 0;  // U+205F
    }
    if (lead == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;  // U+3000
    return 0;
}

// Full Unicode lower-casing in the root locale (multi-character mappings and
// final sigma included), into `out`.
void lower_into(std::string_view text, std::string& out) {
    check(text.size() <= INT32_MAX, "a term longer than 2 GiB cannot be lower-cased");
    out.clear();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    check(U_SUCCESS(status), "lower-casing failed");
}

}  // namespace

void for_each_term(std::string_view doc, bool lowercase, function_ref<void(std::string_view)> on_term) {
    // Lower-casing each term on its own gives the same terms as lower-casing the
    // whole document first: no character lower-cases to or from White_Space, and
    // the final-sigma context never reaches across White_Space.
    std::string lowered;
    const auto emit = [&](std::string_view term) {
        if (term.empty()) return;
        if (!lowercase) return on_term(term);
        lower_into(term, lowered);
        on_term(lowered);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < doc.size();) {
        if (const std::size_t n = separator_at(doc, i); n > 0) {
            emit(doc.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    emit(doc.substr(start));
}

// ---- CountVectorizer ----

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
    const std::size_t known = vocabulary.size();
    try {
        for (const std::string& doc : docs) learn(doc, [](std::size_t) {});
    } catch (...) {
        forget_from(known);
        throw;
    }
}

namespace {

// Each document's columns in term order, as a fit learns them: fit_transform
// then fills the result without reading the terms again.
struct LearntColumns {
    std::vector<std::size_t> columns;
    std::vector<std::size_t> ends;

    std::span<const std::size_t> of(std::size_t doc) const {
        const std::size_t begin = doc == 0 ? 0 : ends[doc - 1];
        return {columns.data() + begin, ends[doc] - begin};
    }
};

}  // namespace

void CountVectorizer::count_into(std::string_view doc, RowCounts& counts, std::size_t index) const {
    counts.start_row(index);
    for_each_term(doc, lowercase, [&](std::string_view term) {
        if (const auto it = vocabulary.find(term); it != vocabulary.end()) counts.add(it->second);
    });
}

// Rows of a large vocabulary are mostly zero: only their non-zero counts are
// written, so untouched pages of the result are never even mapped.
ZeroedMatrix CountVectorizer::transform(std::span<const std::string> docs) const {
    ZeroedMatrix result(docs.size(), vocabulary.size());
    RowCounts counts(result);
    for (std::size_t row = 0; row < docs.size(); ++row) count_into(docs[row], counts, row);
    return result;
}

ZeroedMatrix CountVectorizer::fit_transform(std::span<const std::string> docs) {
    const std::size_t known = vocabulary.size();
    LearntColumns learnt;
    try {
        learnt.ends.reserve(docs.size());
        for (const std::string& doc : docs) {
            learn(doc, [&](std::size_t t) { learnt.columns.push_back(t); });
            learnt.ends.push_back(learnt.columns.size());
        }
    } catch (...) {
        forget_from(known);
        throw;
    }
    ZeroedMatrix result(docs.size(), vocabulary.size());
    RowCounts counts(result);
    for (std::size_t row = 0; row < docs.size(); ++row) {
        counts.start_row(row);
        for (std::size_t t : learnt.of(row)) counts.add(t);
    }
    return result;
}

// ---- TfidfVectorizer ----

void TfidfVectorizer::fit(std::span<const std::string> docs) {
    learn(docs, [](std::size_t, std::size_t) {});
}

void TfidfVectorizer::learn(std::span<const std::string> docs,
                            function_ref<void(std::size_t, std::size_t)> on_doc_column) {
    // Document frequencies, gathered while the vocabulary grows: last_doc[t] is
    // the last document counted for term t, so a term counts once per document.
    const std::size_t known = counts.vocabulary.size();
    std::vector<double> df;
    std::vector<std::size_t> last_doc;
    try {
        df.assign(known, 0.0);
        last_doc.assign(known, SIZE_MAX);
        for (std::size_t d = 0; d < docs.size(); ++d)
            counts.learn(docs[d], [&](std::size_t t) {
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
    } catch (...) {
        counts.forget_from(known);
        throw;
    }
    const double n = static_cast<double>(docs.size());
    for (double& w : df) w = std::log((n + 1.0) / (w + 1.0)) + 1.0;
    idf = std::move(df);
}

void TfidfVectorizer::weigh(RowCounts& row) const {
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

ZeroedMatrix TfidfVectorizer::transform(std::span<const std::string> docs) const {
    const std::size_t columns = counts.vocabulary.size();
    check(idf.size() == columns, "idf does not cover the vocabulary");
    ZeroedMatrix weighted(docs.size(), columns);
    RowCounts row_counts(weighted);
    for (std::size_t row = 0; row < docs.size(); ++row) {
        counts.count_into(docs[row], row_counts, row);
        weigh(row_counts);
    }
    return weighted;
}

ZeroedMatrix TfidfVectorizer::fit_transform(std::span<const std::string> docs) {
    LearntColumns learnt;
    learnt.ends.assign(docs.size(), 0);
    learn(docs, [&](std::size_t d, std::size_t t) {
        learnt.columns.push_back(t);
        learnt.ends[d] = learnt.columns.size();
    });
    // A document without known terms ends where the one before it does.
    for (std::size_t d = 1; d < docs.size(); ++d) learnt.ends[d] = std::max(learnt.ends[d], learnt.ends[d - 1]);
    ZeroedMatrix weighted(docs.size(), counts.vocabulary.size());
    RowCounts row_counts(weighted);
    for (std::size_t row = 0; row < docs.size(); ++row) {
        row_counts.start_row(row);
        for (std::size_t t : learnt.of(row)) row_counts.add(t);
        weigh(row_counts);
    }
    return weighted;
}

// ---- Word2Vec ----

Status Word2Vec::fit(std::span<const std::vector<std::string>> sentences) {
    StringMap<std::size_t> occurrences;
    for (const auto& sentence : sentences)
        for (const std::string& word : sentence) {
            if (auto it = occurrences.find(word); it != occurrences.end()) ++it->second;
            else occurrences.emplace(word, 1);
        }

    ThreadRng& rng = thread_rng();
    StringMap<Array1<double>> table;
    for (const auto& [word, count] : occurrences) {
        if (count < min_count) continue;
        Array1<double> vector({vector_size});
        for (double& v : vector.data) v = 2.0 * rng.unit_f64() - 1.0;
        table.emplace(word, std::move(vector));
    }
    if (table.empty()) return fail("Empty vocabulary");
    embeddings = std::move(table);
    return {};
}

}  // namespace velmoran
