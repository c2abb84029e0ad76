// What help() shows of KMeans (see binding/py/doc.hpp); included by
// kmeans_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// The five arguments that give a matrix in compressed-sparse-row form.
inline const std::vector<ArgDoc> kmeans_csr_args{
    {"data", "ndarray of float64, shape (nnz,)", "The stored values, contiguous."},
    {"indices", "ndarray of uint64, shape (nnz,)",
     "Column of each stored value, increasing within a row and below cols; contiguous."},
    {"indptr", "ndarray of uint64, shape (rows + 1,)",
     "Where each row's values start in data; offsets count from indptr[0]. Contiguous."},
    {"rows", "int", "Number of rows of the matrix."},
    {"cols", "int", "Number of columns of the matrix."},
};

// An empty name marks a return value; only predict uses this entry, while predict_sparse repeats
// its text inline with shape (rows,), and fit_predict states its return without the tie rule.
inline const ArgDoc kmeans_labels_returned{"", "ndarray of uint64, shape (n_samples,)",
                                           "Index of each row's nearest centre (the lowest among equals)."};

// The example output can be traced by hand. The first centre is the mean of (0,0), (0,1) and
// (1,0), which is (1/3, 1/3). Those rows lie 2/9, 5/9 and 5/9 squared units from it, summing to
// 4/3. The second group has the same shape, so inertia_ is 8/3, printed as 2.667. The parameter
// texts must stay in step with the checks in kmeans_bind.cpp, such as tol at_least(0.0) and
// count_at_least(1).
inline const ClassDoc kmeans_doc{
    .summary = "Partition the rows into n_clusters groups around their means (k-means).",
    .description =
        "fit makes n_init runs, each started by k-means++ and refined by Lloyd iterations, and\n"
        "keeps the run with the smallest inertia: the sum of squared distances from each row to\n"
        "its centre. predict gives each row the index of its nearest centre, as uint64.",
    .parameters =
        {
            {"n_clusters", "int", "Number of clusters, and of centres."},
            {"max_iter", "int", "Most Lloyd iterations of a run."},
            {"tol", "float",
             "A run stops once the largest squared move of a centre is at most tol, in X's squared units."},
            {"n_init", "int", "Number of runs, each from its own start; the best is kept."},
            {"random_state", "int or None",
             "Seed of the starts: run r is seeded with random_state + r, and None counts as 0,\n"
             "so fits repeat."},
        },
    .attributes =
        {
            {"labels_", "ndarray of uint64, shape (n_samples,) or None",
             "Cluster of each training row; None before fit."},
            {"cluster_centers_", "ndarray of float64, shape (n_clusters, n_features) or None",
             "The kept run's centres, one a row; None before fit."},
            {"inertia_", "float or None",
             "Sum of squared distances of the training rows to their centres; None before fit."},
            {"n_iter_", "int or None", "Lloyd iterations of the kept run; None before fit."},
        },
    .methods =
        {
            {"fit",
             "Cluster the rows of X.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)",
               "Training rows, finite, at least n_clusters."}}},
            {"predict",
             "Label each row of X with its nearest centre.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows with the columns seen by fit."}},
             {kmeans_labels_returned}},
            {"fit_predict",
             "Fit on X and return labels_.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)",
               "Training rows, finite, at least n_clusters."}},
             {{"", "ndarray of uint64, shape (n_samples,)", "Cluster of each training row."}}},
            {"fit_sparse",
             "Cluster the rows of a compressed-sparse-row matrix, never made dense.",
             kmeans_csr_args,
             {},
             "With a scipy.sparse csr_matrix S: km.fit_sparse(S.data, S.indices.astype(np.uint64),\n"
             "S.indptr.astype(np.uint64), *S.shape). The centres stay dense, and predict works\n"
             "after fit_sparse as predict_sparse after fit."},
            {"predict_sparse",
             "Label each row of a compressed-sparse-row matrix with its nearest centre.",
             kmeans_csr_args,
             {{"", "ndarray of uint64, shape (rows,)",
               "Index of each row's nearest centre (the lowest among equals)."}}},
        },
    .notes =
        "Each fit makes n_init runs. Run r starts by k-means++, seeded with random_state + r\n"
        "(None counts as 0, so fits repeat): the first centre is a row drawn at random, each\n"
        "next one a row drawn with probability proportional to its squared distance from the\n"
        "nearest centre chosen so far. Lloyd iterations then move every centre to the mean of\n"
        "its rows, and the run with the smallest inertia_ is kept.\n"
        "\n"
        "A run stops once the largest squared move of a centre is at most tol, or after\n"
        "max_iter iterations. tol is in X's squared units, not relative to the data as\n"
        "scikit-learn's, which stops where the squared moves fall below tol x the mean column\n"
        "variance: on data in small units the default stops too early. 3,000 rows of 5 blobs\n"
        "in units of 1e-3 stop after one iteration with 48 % more inertia (adjusted Rand index\n"
        "0.67 against 0.87 in unit scale). For the peer's stopping point in any unit pass\n"
        "tol=1e-4 * X.var(axis=0).mean(): 12 iterations and 0.86 at either scale.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import KMeans\n"
        ">>> X = np.array([[0.0, 0.0], [0.0, 1.0], [1.0, 0.0],\n"
        "...               [10.0, 10.0], [10.0, 11.0], [11.0, 10.0]])\n"
        ">>> km = KMeans(n_clusters=2, random_state=0)\n"
        ">>> km.fit(X)\n"
        ">>> km.labels_\n"
        "array([0, 0, 0, 1, 1, 1], dtype=uint64)\n"
        ">>> print(np.round(km.cluster_centers_, 3))\n"
        "[[ 0.333  0.333]\n"
        " [10.333 10.333]]\n"
        ">>> round(km.inertia_, 3)\n"
        "2.667\n"
        ">>> km.predict(np.array([[0.5, 0.5], [9.0, 9.0]]))\n"
        "array([0, 1], dtype=uint64)\n",
};

}  // namespace velmoran::bind
