// Node2Vec. The graph is read into a map first; fit walks and trains without
// the interpreter lock.
#include "binding/py/module.hpp"
#include "binding/text/node2vec_doc.hpp"
#include "core/text/node2vec.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

const ClassDef<Node2Vec> node2vec_class{
    "Node2Vec",
    init(arg<"p", &Node2Vec::p>(), arg<"q", &Node2Vec::q>(),
         arg<"walk_length", &Node2Vec::walk_length>(checked_at_fit(count_at_least(1))),
         arg<"num_walks", &Node2Vec::num_walks>(checked_at_fit(count_at_least(1))),
         arg<"embedding_dim", &Node2Vec::embedding_dim>(checked_at_fit(count_at_least(1)))),
    {
        method<"fit", &Node2Vec::fit>("adjacency_list_dict", release_gil),
        field<"embeddings", &Node2Vec::embeddings>(),
    },
    node2vec_doc,
};

}  // namespace

void bind_graph(PyObject* module) { add_class(module, node2vec_class); }

}  // namespace velmoran::bind
