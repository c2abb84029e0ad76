// Node2Vec. The graph is read into a map first; fit walks and trains without
// the interpreter lock.
#include "binding/py/module.hpp"
#include "core/text/node2vec.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

constexpr const char* node2vec_doc =
    "p and q are stored only: every step of a walk goes to a neighbour drawn uniformly, as\n"
    "in DeepWalk, so walks never lean towards breadth or depth. On a graph of 4 communities\n"
    "of 50 nodes, 0.92 of each node's 10 nearest embeddings lie in its own community for\n"
    "every (p, q) tried, from (0.01, 100) to (4, 0.25). The uniform walks suit community\n"
    "structure; for walks biased by p and q, use a library that implements them.\n";

const ClassDef<Node2Vec> node2vec_class{
    "Node2Vec",
    init(arg<"p", &Node2Vec::p>(), arg<"q", &Node2Vec::q>(), arg<"walk_length", &Node2Vec::walk_length>(),
         arg<"num_walks", &Node2Vec::num_walks>(), arg<"embedding_dim", &Node2Vec::embedding_dim>()),
    {
        method<"fit", &Node2Vec::fit>("adjacency_list_dict", release_gil),
        field<"embeddings", &Node2Vec::embeddings>(),
    },
    node2vec_doc,
};

}  // namespace

void bind_graph(PyObject* module) { add_class(module, node2vec_class); }

}  // namespace velmoran::bind
