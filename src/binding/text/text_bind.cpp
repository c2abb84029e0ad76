// CountVectorizer, TfidfVectorizer and Word2Vec. The vectorizers read the
// documents into strings first and count without the interpreter lock;
// Word2Vec holds it throughout.

#include "binding/py/module.hpp"
#include "binding/text/text_doc.hpp"
#include "core/text/count_vectorizer.hpp"
#include "core/text/tfidf_vectorizer.hpp"
#include "core/text/word2vec.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// fit, transform and fit_transform over a list of documents.
template <class Vectorizer>
std::vector<Member> vectorizer_methods() {
    // All three methods release the interpreter lock, so the docs argument is read into strings
    // before the lock goes. The returned vector sits as one element of each class's member list,
    // so both vectorizers bind these methods under the same names.
    return {
        method<"fit", &Vectorizer::fit>("docs", release_gil),
        method<"transform", &Vectorizer::transform>("docs", release_gil),
        method<"fit_transform", &Vectorizer::fit_transform>("docs", release_gil),
    };
}

// vocabulary is bound straight to the core member, so a Python read reflects the latest fit.
const ClassDef<CountVectorizer> count_vectorizer_class{
    "CountVectorizer",
    init(arg<"lowercase", &CountVectorizer::lowercase>()),
    {
        vectorizer_methods<CountVectorizer>(),
        field<"vocabulary", &CountVectorizer::vocabulary>(),
    },
    count_vectorizer_doc,
};

// TfidfVectorizer keeps its CountVectorizer in counts. The two-member paths reach through it, so
// lowercase and vocabulary appear on the Python object at top level, next to idf.
const ClassDef<TfidfVectorizer> tfidf_vectorizer_class{
    "TfidfVectorizer",
    init(arg<"lowercase", &TfidfVectorizer::counts, &CountVectorizer::lowercase>()),
    {
        vectorizer_methods<TfidfVectorizer>(),
        field<"vocabulary", &TfidfVectorizer::counts, &CountVectorizer::vocabulary>(),
        field<"idf", &TfidfVectorizer::idf>(),
    },
    tfidf_vectorizer_doc,
};

// Only vector_size is checked, at fit time, to be at least 1; window and min_count are taken
// unchecked. fit is bound without release_gil, so it holds the interpreter lock for the whole
// call.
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

// Registers the three classes on the module passed in.
void bind_text(PyObject* module) {
    add_class(module, count_vectorizer_class);
    add_class(module, tfidf_vectorizer_class);
    add_class(module, word2vec_class);
}

}  // namespace velmoran::bind
