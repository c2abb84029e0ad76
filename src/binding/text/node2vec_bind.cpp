// Node2Vec. Every method holds the interpreter lock throughout.
#include "binding/py/module.hpp"
#include "core/text/node2vec.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

const ClassDef<Node2Vec> node2vec_class{
    "Node2Vec",
    init(arg<"p", &Node2Vec::p>(), arg<"q", &Node2Vec::q>(), arg<"walk_length", &Node2Vec::walk_length>(),
         arg<"num_walks", &Node2Vec::num_walks>(), arg<"embedding_dim", &Node2Vec::embedding_dim>()),
    {
        method<"fit", &Node2Vec::fit>("adjacency_list_dict"),
        field<"embeddings", &Node2Vec::embeddings>(),
    },
};

}  // namespace

void bind_graph(PyObject* module) { add_class(module, node2vec_class); }

}  // namespace velmoran::bind
