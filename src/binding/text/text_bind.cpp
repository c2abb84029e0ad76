// CountVectorizer, TfidfVectorizer and Word2Vec. The vectorizers read the
// documents into strings first and count without the interpreter lock;
// Word2Vec holds it throughout.
#include <string>

#include "binding/py/module.hpp"
#include "core/text/count_vectorizer.hpp"
#include "core/text/tfidf_vectorizer.hpp"
#include "core/text/word2vec.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// fit, transform and fit_transform over a list of documents.
template <class Vectorizer>
std::vector<Member> vectorizer_methods() {
    return {
        method<"fit", &Vectorizer::fit>("docs", release_gil),
        method<"transform", &Vectorizer::transform>("docs", release_gil),
        method<"fit_transform", &Vectorizer::fit_transform>("docs", release_gil),
    };
}

// What the dense results cost, in both vectorizers' help().
constexpr const char* dense_documents_doc =
    "transform and fit_transform return a dense float64 array, documents x vocabulary x 8\n"
    "bytes: 10,000 documents of 30 words over 20,000 words take 1.6 GB (scikit-learn's\n"
    "sparse matrix 13 MB), and 100,000 documents over 50,000 words would need 40 GB. Fit on\n"
    "all the documents, then transform them in batches and reduce each batch before the\n"
    "next (1,000 documents over 20,000 words: 160 MB a batch).\n";

// What the tokens hold, in both vectorizers' help().
constexpr const char* punctuation_doc =
    "\nA term is a run of text between whitespace, punctuation and all (lower-cased unless\n"
    "lowercase=False): \"product.\", \"product,\" and \"(product)\" are three terms, none of\n"
    "them \"product\". On 2,000 generated reviews over 600 words with ordinary punctuation\n"
    "(30 % held out, LogisticRegression on the results), the vocabulary holds 5,166 terms\n"
    "against scikit-learn's 600, and the held-out accuracy is 0.877 on CountVectorizer's\n"
    "counts and 0.887 on TfidfVectorizer's weights, where scikit-learn's vectorizers reach\n"
    "0.942 and 0.963. Strip the punctuation from every document before fit and transform,\n"
    "e.g. re.sub(r\"[^\\w\\s]\", \" \", doc): then 600 terms, 0.942 and 0.963.\n";

const std::string count_vectorizer_doc = std::string(dense_documents_doc) + punctuation_doc;

const ClassDef<CountVectorizer> count_vectorizer_class{
    "CountVectorizer",
    init(arg<"lowercase", &CountVectorizer::lowercase>()),
    {
        vectorizer_methods<CountVectorizer>(),
        field<"vocabulary", &CountVectorizer::vocabulary>(),
    },
    count_vectorizer_doc.c_str(),
};

// What a refit keeps, in TfidfVectorizer's help().
constexpr const char* refit_idf_doc =
    "\nEvery fit extends the vocabulary but computes idf from that call's documents alone:\n"
    "fitted batch by batch, idf is the last batch's, and a term seen only in earlier\n"
    "batches gets ln(n + 1) + 1, the weight of a term in none of the batch's n documents.\n"
    "Fit once on all the documents (or a sample of them) for idf, then transform in\n"
    "batches.\n";

const std::string tfidf_vectorizer_doc = std::string(dense_documents_doc) + punctuation_doc + refit_idf_doc;

const ClassDef<TfidfVectorizer> tfidf_vectorizer_class{
    "TfidfVectorizer",
    init(arg<"lowercase", &TfidfVectorizer::counts, &CountVectorizer::lowercase>()),
    {
        vectorizer_methods<TfidfVectorizer>(),
        field<"vocabulary", &TfidfVectorizer::counts, &CountVectorizer::vocabulary>(),
        field<"idf", &TfidfVectorizer::idf>(),
    },
    tfidf_vectorizer_doc.c_str(),
};

constexpr const char* word2vec_doc =
    "fit trains nothing: it counts the words and gives each word of the vocabulary a vector\n"
    "of random values in [-1, 1), drawn afresh on every fit; window is stored only. On\n"
    "sentences drawn from 5 topics of 20 words, words of one topic have a mean cosine\n"
    "similarity of 0.00, as words of different topics do, and a word's nearest vector shares\n"
    "its topic for 0.20 of the words, as chance gives (0.19). For vectors that carry meaning,\n"
    "reduce the word-by-sentence counts of CountVectorizer with PCA (20 components on the\n"
    "same sentences: cosine 0.64 within a topic, -0.16 across, every nearest vector in the\n"
    "word's topic), or train the vectors with a library that does. min_count=0 keeps every\n"
    "word, as min_count=1 does.\n";

const ClassDef<Word2Vec> word2vec_class{
    "Word2Vec",
    init(arg<"vector_size", &Word2Vec::vector_size>(checked_at_fit(count_at_least(1))),
         arg<"window", &Word2Vec::window>(), arg<"min_count", &Word2Vec::min_count>()),
    {
        method<"fit", &Word2Vec::fit>("sentences"),
        field<"embeddings", &Word2Vec::embeddings>(),
    },
    word2vec_doc,
};

}  // namespace

void bind_text(PyObject* module) {
    add_class(module, count_vectorizer_class);
    add_class(module, tfidf_vectorizer_class);
    add_class(module, word2vec_class);
}

}  // namespace velmoran::bind
