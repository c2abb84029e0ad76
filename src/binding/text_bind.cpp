// CountVectorizer, TfidfVectorizer and Word2Vec. Every method holds the
// interpreter lock throughout.
#include "binding/py/dict.hpp"
#include "binding/py/module.hpp"
#include "core/text/text.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using Docs = std::vector<std::string>;

// ---- CountVectorizer ----

CountVectorizer new_count_vectorizer(Call& call) {
    // lowercase defaults to true when the caller leaves it out, matching the "(lowercase=True)"
    // signature text below.
    auto [lowercase] = call.args(arg<bool>("lowercase", true));
    CountVectorizer v;
    v.lowercase = lowercase;
    return v;
}

// docs is converted to a vector of std::string before the core fit sees it.
void count_fit(CountVectorizer& v, Call& call) {
    auto [docs] = call.args(arg<Docs>("docs"));
    v.fit(docs);
}

// transform binds to a const model, so it never changes the vocabulary. Terms not already learnt
// are ignored by the core.
Ref count_transform(const CountVectorizer& v, Call& call) {
    auto [docs] = call.args(arg<Docs>("docs"));
    return to_python(v.transform(docs));
}

Ref count_fit_transform(CountVectorizer& v, Call& call) {
    auto [docs] = call.args(arg<Docs>("docs"));
    return to_python(v.fit_transform(docs));
}

// Each read builds a new Python object from the current vocabulary, so changing the returned dict
// does not affect the model.
Ref count_vocabulary(const CountVectorizer& v) { return to_python(v.vocabulary); }

// The strings given are the text signatures Python shows for the constructor and for each method.
// "$self" marks the bound instance.
const ClassDef<CountVectorizer> count_vectorizer_class{
    "CountVectorizer", "(lowercase=True)", constructor<&new_count_vectorizer>(),
    {
        method<"fit", &count_fit>("($self, docs)"),
        method<"transform", &count_transform>("($self, docs)"),
        method<"fit_transform", &count_fit_transform>("($self, docs)"),
        getter<"vocabulary", &count_vocabulary>(),
    }};

// ---- TfidfVectorizer ----

TfidfVectorizer new_tfidf_vectorizer(Call& call) {
    auto [lowercase] = call.args(arg<bool>("lowercase", true));
    TfidfVectorizer v;
    // TfidfVectorizer has no lowercase of its own. The flag lives on its inner CountVectorizer,
    // which does the counting.
    v.counts.lowercase = lowercase;
    return v;
}

void tfidf_fit(TfidfVectorizer& v, Call& call) {
    auto [docs] = call.args(arg<Docs>("docs"));
    v.fit(docs);
}

Ref tfidf_transform(const TfidfVectorizer& v, Call& call) {
    auto [docs] = call.args(arg<Docs>("docs"));
    return to_python(v.transform(docs));
}

Ref tfidf_fit_transform(TfidfVectorizer& v, Call& call) {
    auto [docs] = call.args(arg<Docs>("docs"));
    return to_python(v.fit_transform(docs));
}

// vocabulary lives on the inner counts object. idf, below, is TfidfVectorizer's own list.
Ref tfidf_vocabulary(const TfidfVectorizer& v) { return to_python(v.counts.vocabulary); }
Ref tfidf_idf(const TfidfVectorizer& v) { return to_python(v.idf); }

const ClassDef<TfidfVectorizer> tfidf_vectorizer_class{
    "TfidfVectorizer", "(lowercase=True)", constructor<&new_tfidf_vectorizer>(),
    {
        method<"fit", &tfidf_fit>("($self, docs)"),
        method<"transform", &tfidf_transform>("($self, docs)"),
        method<"fit_transform", &tfidf_fit_transform>("($self, docs)"),
        getter<"vocabulary", &tfidf_vocabulary>(),
        getter<"idf", &tfidf_idf>(),
    }};

// ---- Word2Vec ----

Word2Vec new_word2vec(Call& call) {
    // All three are unsigned 64-bit integers, defaulting to 100, 5 and 5. No range is checked at
    // construction, so vector_size 0 is accepted here.
    auto [vector_size, window, min_count] = call.args(
        arg<std::uint64_t>("vector_size", 100), arg<std::uint64_t>("window", 5), arg<std::uint64_t>("min_count", 5));
    Word2Vec w;
    w.vector_size = vector_size;
    w.window = window;
    w.min_count = min_count;
    return w;
}

void word2vec_fit(Word2Vec& w, Call& call) {
    auto [sentences] = call.args(arg<std::vector<Docs>>("sentences"));
    // Word2Vec::fit returns a result, which is passed to unwrap. The vectorizers' fits are called
    // without any such step.
    unwrap(w.fit(sentences));
}

// embeddings is empty until the first fit, and reads as None until then. Afterwards each read
// converts the current table anew.
Ref word2vec_embeddings(const Word2Vec& w) { return w.embeddings ? to_python(*w.embeddings) : none(); }

const ClassDef<Word2Vec> word2vec_class{
    "Word2Vec", "(vector_size=100, window=5, min_count=5)", constructor<&new_word2vec>(),
    {
        method<"fit", &word2vec_fit>("($self, sentences)"),
        getter<"embeddings", &word2vec_embeddings>(),
    }};

}  // namespace

// Adds the three classes to the module passed in.
void bind_text(PyObject* module) {
    add_class(module, count_vectorizer_class);
    add_class(module, tfidf_vectorizer_class);
    add_class(module, word2vec_class);
}

}  // namespace velmoran::bind
