// What help() shows of CountVectorizer, TfidfVectorizer and Word2Vec (see
// binding/py/doc.hpp); included by text_bind.cpp alone.
#pragma once

#include <string>

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- the vectorizers ----

inline const ArgDoc documents{"docs", "sequence of str",
                              "The documents (a list, tuple or array of str; a str alone is refused)."};

// Builds the three method entries both vectorizers share. Only fit's summary and the wording of
// the returned values differ between the two classes.
inline std::vector<MethodDoc> vectorizer_method_docs(const char* fit_summary, const char* values) {
    // The return entry has an empty name and describes one row per document and one column per
    // vocabulary term.
    const ArgDoc rows{"", "ndarray of float64, shape (len(docs), len(vocabulary))", values};
    // fit gets no return entry. transform and fit_transform share the same rows entry, so both
    // show the same shape.
    return {
        {"fit", fit_summary, {documents}},
        {"transform",
         "One row per document over the learnt vocabulary; unknown terms are dropped.",
         {documents},
         {rows}},
        {"fit_transform", "fit on the documents, then transform them.", {documents}, {rows}},
    };
}

// Shared by both vectorizers, since TfidfVectorizer's lowercase is bound to its inner
// CountVectorizer's field.
inline const ArgDoc lowercase_arg{"lowercase", "bool",
                                  "Lower-case the documents (full Unicode mapping) before splitting them."};
inline const ArgDoc vocabulary_attribute{"vocabulary", "dict of str to int",
                                         "Each term's column, numbered in the order terms were first seen over\n"
                                         "all fits; empty before fit. The dict's key order is arbitrary."};

// What the dense results cost, in both vectorizers' help().
inline constexpr const char* dense_documents_notes =
    "transform and fit_transform return a dense float64 array, documents x vocabulary x 8\n"
    "bytes: 10,000 documents of 30 words over 20,000 words take 1.6 GB (scikit-learn's\n"
    "sparse matrix 13 MB), and 100,000 documents over 50,000 words would need 40 GB. Fit on\n"
    "all the documents, then transform them in batches and reduce each batch before the\n"
    "next (1,000 documents over 20,000 words: 160 MB a batch).\n";

// What the tokens hold, in both vectorizers' help().
inline constexpr const char* punctuation_notes =
    "\nA term is a run of text between whitespace, punctuation and all (lower-cased unless\n"
    "lowercase=False): \"product.\", \"product,\" and \"(product)\" are three terms, none of\n"
    "them \"product\". On 2,000 generated reviews over 600 words with ordinary punctuation\n"
    "(30 % held out, LogisticRegression on the results), the vocabulary holds 5,166 terms\n"
    "against scikit-learn's 600, and the held-out accuracy is 0.877 on CountVectorizer's\n"
    "counts and 0.887 on TfidfVectorizer's weights, where scikit-learn's vectorizers reach\n"
    "0.942 and 0.963. Strip the punctuation from every document before fit and transform,\n"
    "e.g. re.sub(r\"[^\\w\\s]\", \" \", doc): then 600 terms, 0.942 and 0.963.\n";

// What a refit keeps, in TfidfVectorizer's help().
inline constexpr const char* refit_idf_notes =
    "\nEvery fit extends the vocabulary but computes idf from that call's documents alone:\n"
    "fitted batch by batch, idf is the last batch's, and a term seen only in earlier\n"
    "batches gets ln(n + 1) + 1, the weight of a term in none of the batch's n documents.\n"
    "Fit once on all the documents (or a sample of them) for idf, then transform in\n"
    "batches.\n";

// The three note blocks are plain const char*, so they are joined at run time into a std::string.
// This definition has to stay above count_vectorizer_doc, which calls c_str() on it during its own
// initialisation. punctuation_notes starts with "\n", so the join leaves a blank line between the
// two paragraphs.
inline const std::string count_vectorizer_notes = std::string(dense_documents_notes) + punctuation_notes;

// The example traces the term rules. After lower-casing, the terms get columns in first-seen
// order: the 0, cat 1, sat 2, dog 3, down 4. "the cat, the bird" splits into the, "cat,", the and
// bird. Only "the" is known, so the row is [2, 0, 0, 0, 0]. "cat," is a different term from "cat",
// as punctuation_notes explains.
inline const ClassDoc count_vectorizer_doc{
    .summary = "Count the terms of each document over a learnt vocabulary.",
    .description =
        "fit splits each document at whitespace and gives every new term the next column;\n"
        "every fit extends the vocabulary, never shrinks it. transform counts each known\n"
        "term of each document.",
    .parameters = {lowercase_arg},
    .attributes = {vocabulary_attribute},
    .methods = vectorizer_method_docs("Add the documents' new terms to the vocabulary.",
                                      "Each term's count in each document."),
    .notes = count_vectorizer_notes.c_str(),
    .examples =
        ">>> from velmoran._core import CountVectorizer\n"
        ">>> vectorizer = CountVectorizer()\n"
        ">>> vectorizer.fit_transform([\"The cat sat\", \"the dog sat down\"])\n"
        "array([[1., 1., 1., 0., 0.],\n"
        "       [1., 0., 1., 1., 1.]])\n"
        ">>> sorted(vectorizer.vocabulary.items(), key=lambda item: item[1])\n"
        "[('the', 0), ('cat', 1), ('sat', 2), ('dog', 3), ('down', 4)]\n"
        ">>> vectorizer.transform([\"the cat, the bird\"])\n"
        "array([[2., 0., 0., 0., 0.]])\n",
};

// The same order rule as count_vectorizer_notes applies: this must be initialised before
// tfidf_vectorizer_doc takes c_str() of it. refit_idf_notes also starts with "\n", so it forms its
// own paragraph.
inline const std::string tfidf_vectorizer_notes =
    std::string(dense_documents_notes) + punctuation_notes + refit_idf_notes;

// The example follows the stated formula with n = 2. "a" is in both documents: ln(3/3) + 1 = 1.
// "b" is in one: ln(3/2) + 1 ≈ 1.4055. Row one, [1, 1.4055], has norm √2.9754 ≈ 1.7249, which
// gives 0.5797 and 0.8148. Row two, [1, 0], is already unit length.
inline const ClassDoc tfidf_vectorizer_doc{
    .summary = "Term counts weighted by inverse document frequency, each row of unit length.",
    .description =
        "As CountVectorizer, then each count is multiplied by its term's idf,\n"
        "ln((1 + n) / (1 + df)) + 1 over the n documents of the last fit, df of them\n"
        "holding the term, and each row is divided by its Euclidean norm.",
    .parameters = {lowercase_arg},
    .attributes =
        {
            vocabulary_attribute,
            {"idf", "list of float, length len(vocabulary)",
             "Each column's weight from the last fit; empty before fit."},
        },
    .methods = vectorizer_method_docs("Extend the vocabulary and compute idf from these documents.",
                                      "Weighted counts, each row of Euclidean norm 1 (0 for a row without\n"
                                      "known terms)."),
    .notes = tfidf_vectorizer_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import TfidfVectorizer\n"
        ">>> vectorizer = TfidfVectorizer()\n"
        ">>> print(np.round(vectorizer.fit_transform([\"a b\", \"a\"]), 4))\n"
        "[[0.5797 0.8148]\n"
        " [1.     0.    ]]\n"
        ">>> [round(w, 4) for w in vectorizer.idf]\n"
        "[1.0, 1.4055]\n",
};

// ---- Word2Vec ----

inline constexpr const char* word2vec_notes =
    "fit trains nothing: it counts the words and gives each word of the vocabulary a vector\n"
    "of random values in [-1, 1), drawn afresh on every fit; window is stored only. On\n"
    "sentences drawn from 5 topics of 20 words, words of one topic have a mean cosine\n"
    "similarity of 0.00, as words of different topics do, and a word's nearest vector shares\n"
    "its topic for 0.20 of the words, as chance gives (0.19). For vectors that carry meaning,\n"
    "reduce the word-by-sentence counts of CountVectorizer with PCA (20 components on the\n"
    "same sentences: cosine 0.64 within a topic, -0.16 across, every nearest vector in the\n"
    "word's topic), or train the vectors with a library that does. min_count=0 keeps every\n"
    "word, as min_count=1 does.\n"
    "\n"
    "The draws come from the thread's own generator: there is no seed, and the class does\n"
    "not pickle.\n";

// In the example, min_count=2 keeps only "a", which occurs twice. "b" and "c" occur once each and
// are dropped. vector_size=3 gives each kept vector the shape (3,).
inline const ClassDoc word2vec_doc{
    .summary = "A table of one random vector per frequent word (no training: see Notes).",
    .description =
        "fit counts the words of tokenised sentences, keeps those seen at least min_count\n"
        "times, and gives each a vector of vector_size uniform values in [-1, 1).",
    .parameters =
        {
            {"vector_size", "int", "Length of each word's vector."},
            {"window", "int", "Stored only; fit does not read it."},
            {"min_count", "int", "Fewest occurrences a word needs to enter the vocabulary."},
        },
    .attributes =
        {
            {"embeddings", "dict of str to ndarray of float64, shape (vector_size,), or None",
             "Each vocabulary word's vector (a copy on each read); None before fit."},
        },
    .methods =
        {
            {"fit",
             "Count the words and draw a new vector for each word kept.",
             {{"sentences", "sequence of sequences of str",
               "Sentences already split into words; words are compared exactly (case\n"
               "included). ValueError \"Empty vocabulary\" when no word reaches min_count."}}},
        },
    .notes = word2vec_notes,
    .examples =
        ">>> from velmoran._core import Word2Vec\n"
        ">>> model = Word2Vec(vector_size=3, min_count=2)\n"
        ">>> model.fit([[\"a\", \"b\"], [\"a\", \"c\"]])\n"
        ">>> sorted(model.embeddings), model.embeddings[\"a\"].shape\n"
        "(['a'], (3,))\n",
};

}  // namespace velmoran::bind
