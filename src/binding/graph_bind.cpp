// Node2Vec. Every method holds the interpreter lock throughout.
#include "binding/py/dict.hpp"
#include "binding/py/module.hpp"
#include "core/text/node2vec.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// These defaults must match those in node2vec_class's signature text: p and q 1.0, walk_length 80,
// num_walks 10 and embedding_dim 128.
Node2Vec new_node2vec(Call& call) {
    auto [p, q, walk_length, num_walks, embedding_dim] =
        call.args(arg<double>("p", 1.0), arg<double>("q", 1.0), arg<std::uint64_t>("walk_length", 80),
                  arg<std::uint64_t>("num_walks", 10), arg<std::uint64_t>("embedding_dim", 128));
    Node2Vec n;
    n.p = p;
    n.q = q;
    n.walk_length = walk_length;
    n.num_walks = num_walks;
    n.embedding_dim = embedding_dim;
    return n;
}

// The adjacency_list_dict argument is converted to an AdjacencyList while the arguments are read,
// so fit only ever receives the converted graph.
void node2vec_fit(Node2Vec& n, Call& call) {
    auto [graph] = call.args(arg<AdjacencyList>("adjacency_list_dict"));
    unwrap(n.fit(graph));
}

// Converts the stored embeddings to a new Python object on each read.
Ref node2vec_embeddings(const Node2Vec& n) { return to_python(n.embeddings); }

const ClassDef<Node2Vec> node2vec_class{
    "Node2Vec", "(p=1.0, q=1.0, walk_length=80, num_walks=10, embedding_dim=128)", constructor<&new_node2vec>(),
    {
        method<"fit", &node2vec_fit>("($self, adjacency_list_dict)"),
        getter<"embeddings", &node2vec_embeddings>(),
    }};

}  // namespace

void bind_graph(PyObject* module) { add_class(module, node2vec_class); }

}  // namespace velmoran::bind
