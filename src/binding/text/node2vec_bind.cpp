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
    "structure; for walks biased by p and q, use a library that implements them.\n"
    "\n"
    "Walks follow the adjacency lists as given, each a list of edges out of its node: a\n"
    "walk steps from u only to the nodes listed under u. List every edge of an undirected\n"
    "graph both ways, v under u and u under v: on 4 communities of 50 nodes with each edge\n"
    "listed once, under its smaller id, 0.29 to 0.32 of each node's 10 nearest embeddings\n"
    "lie in its own community, against 0.98 to 0.99 with every edge listed both ways.\n"
    "\n"
    "embeddings has a row for every id from 0 to the largest node id, used or not: a graph\n"
    "of two nodes with ids 0 and 1,000,000 gets a 1,000,001 x 128 table, and the fit adds\n"
    "2 GB to the process's peak memory. Number the nodes 0 to n - 1 first: with ids =\n"
    "{node: i for i, node in enumerate(graph)}, fit {ids[u]: [ids[v] for v in vs] for u,\n"
    "vs in graph.items()}.\n"
    "\n"
    "Walks and starting vectors come from the unseeded per-thread generator, so two fits\n"
    "differ (by up to 2.5 in a coordinate on a 30-node graph): compare nodes by their\n"
    "nearest neighbours within one fit, never coordinates across fits.\n";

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
