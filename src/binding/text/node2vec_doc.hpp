// What help() shows of Node2Vec (see binding/py/doc.hpp); included by
// node2vec_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// Notes section of Node2Vec's help(), four paragraphs joined into one literal. Each "\n" ends a
// printed line, and a bare "\n" leaves a blank line between paragraphs. The id example checks out:
// ids 0 and 1,000,000 give 1,000,001 rows, and 1,000,001 × 128 float64 values come to about 1 GB
// for the returned table alone.
inline constexpr const char* node2vec_notes =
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
    "nearest neighbours within one fit, never coordinates across fits. The class does not\n"
    "pickle.\n";

// Passed whole to Node2Vec's ClassDef in node2vec_bind.cpp, with notes pointing at node2vec_notes
// above. The example traces the shape rule: nodes 0, 1 and 2 make the largest id 2, so 3 rows, and
// embedding_dim=4 gives 4 columns. Because fit returns nothing, the example shows no output after
// the fit line. The parameter entries cover the same five names the binding's init takes, in the
// same order.
inline const py::ClassDoc node2vec_doc{
    .summary = "Node embeddings of a graph, trained by skip-gram on random walks.",
    .description =
        "fit walks the graph from every node num_walks times (uniform steps, walk_length\n"
        "nodes at most), then trains one vector per node id in one pass of skip-gram with\n"
        "negative sampling (window 5, 5 negatives, learning rate 0.01).",
    .parameters =
        {
            {"p", "float", "Stored only (see Notes)."},
            {"q", "float", "Stored only (see Notes)."},
            {"walk_length", "int", "Most nodes in a walk, its start included."},
            {"num_walks", "int", "Walks started from each node."},
            {"embedding_dim", "int", "Length of each node's vector."},
        },
    .attributes =
        {
            {"embeddings", "ndarray of float64, shape (largest node id + 1, embedding_dim) or None",
             "Row i is node i's vector; None before fit."},
        },
    .methods =
        {
            {"fit",
             "Walk the graph and train the embeddings, replacing those of an earlier fit.",
             {{"adjacency_list_dict", "dict of int to list of int",
               "Each node id (0 or more) with the ids it has edges to; ValueError \"Empty graph\"\n"
               "for an empty dict."}}},
        },
    .notes = node2vec_notes,
    .examples =
        ">>> from velmoran._core import Node2Vec\n"
        ">>> model = Node2Vec(walk_length=5, num_walks=2, embedding_dim=4)\n"
        ">>> model.fit({0: [1], 1: [0, 2], 2: [1]})\n"
        ">>> model.embeddings.shape\n"
        "(3, 4)\n",
};

}  // namespace velmoran::bind
