// CountVectorizer, TfidfVectorizer and Word2Vec. Every method holds the
// interpreter lock throughout.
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
        method<"fit", &Vectorizer::fit>("docs"),
        method<"transform", &Vectorizer::transform>("docs"),
        method<"fit_transform", &Vectorizer::fit_transform>("docs"),
    };
}

const ClassDef<CountVectorizer> count_vectorizer_class{
    "CountVectorizer",
    init(arg<"lowercase", &CountVectorizer::lowercase>()),
    {
        vectorizer_methods<CountVectorizer>(),
        field<"vocabulary", &CountVectorizer::vocabulary>(),
    },
};

const ClassDef<TfidfVectorizer> tfidf_vectorizer_class{
    "TfidfVectorizer",
    init(arg<"lowercase", &TfidfVectorizer::counts, &CountVectorizer::lowercase>()),
    {
        vectorizer_methods<TfidfVectorizer>(),
        field<"vocabulary", &TfidfVectorizer::counts, &CountVectorizer::vocabulary>(),
        field<"idf", &TfidfVectorizer::idf>(),
    },
};

const ClassDef<Word2Vec> word2vec_class{
    "Word2Vec",
    init(arg<"vector_size", &Word2Vec::vector_size>(), arg<"window", &Word2Vec::window>(),
         arg<"min_count", &Word2Vec::min_count>()),
    {
        method<"fit", &Word2Vec::fit>("sentences"),
        field<"embeddings", &Word2Vec::embeddings>(),
    },
};

}  // namespace

void bind_text(PyObject* module) {
    add_class(module, count_vectorizer_class);
    add_class(module, tfidf_vectorizer_class);
    add_class(module, word2vec_class);
}

}  // namespace velmoran::bind
