/*
 * Counts every word's occurrences over all sentences, then gives each word counted at least
 * min_count times a new vector of vector_size draws, each 2u - 1 for a draw u from the thread's
 * generator.
 */
#include "core/text/word2vec.hpp"

#include "core/base/rng.hpp"

namespace velmoran {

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
    // Returning here, before the assignment, keeps any previous table when no word reaches
    // min_count, including when there are no sentences.
    if (table.empty()) return fail("Empty vocabulary");
    embeddings = std::move(table);
    return {};
}

}  // namespace velmoran
