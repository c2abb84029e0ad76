// What help() shows of VectorStore (see binding/py/doc.hpp); included by
// vector_store_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// The documented return order, indices then distances, matches the tuple that search packs. Worked
// through the example: from query (0, 0), the stored rows lie at distances 0, 5 (since sqrt(9 +
// 16) = 5) and 1. With k=2 the nearest are rows 0 and 2, at distances 0 and 1, as printed.
inline const py::ClassDoc vector_store_doc{
    .summary = "A fixed set of vectors searched exactly for the nearest ones to a query.",
    .description =
        "The constructor copies the vectors; search compares a query with every stored\n"
        "vector by Euclidean distance and returns the k nearest, nearest first, with the\n"
        "lower index first among equal distances. The store cannot grow.",
    .parameters = {{"vectors", "ndarray of float64, shape (n_vectors, n_features)",
                    "The vectors to store, finite; row i is the vector of index i."}},
    .methods = {{"search",
                 "The k stored vectors nearest to query.",
                 {{"query", "ndarray of float64, shape (n_features,)", "The vector to search for."},
                  {"k", "int", "How many vectors to return; fewer when the store holds fewer."}},
                 {{"indices", "ndarray of int64, shape (min(k, n_vectors),)", "Their row indices, nearest first."},
                  {"distances", "ndarray of float64, shape (min(k, n_vectors),)", "Their Euclidean distances."}}}},
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import VectorStore\n"
        ">>> store = VectorStore(np.array([[0.0, 0.0], [3.0, 4.0], [1.0, 0.0]]))\n"
        ">>> indices, distances = store.search(np.array([0.0, 0.0]), 2)\n"
        ">>> indices\n"
        "array([0, 2])\n"
        ">>> print(distances)\n"
        "[0. 1.]\n",
};

}  // namespace velmoran::bind
