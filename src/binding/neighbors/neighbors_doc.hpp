// What help() shows of the neighbour estimators (see binding/py/doc.hpp);
// included by neighbors_bind.cpp alone.
#pragma once

#include <string>

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- shared by both k-nearest estimators ----

inline const ArgDoc neighbors_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                                "Training rows, finite; the estimator keeps a copy."};
// Every query method uses this X entry: predict and predict_proba of the classifier, predict of
// the regressor, and kneighbors and radius_neighbors of both. Editing it changes all of their
// help() at once.
inline const ArgDoc neighbors_query{"X", "ndarray of float64, shape (n_queries, n_features)",
                                    "Query rows, finite, with the columns seen by fit."};

// Both k-nearest classes share these .parameters. The entries come in the constructor's order:
// n_neighbors, weights, algorithm. Worked through the regressor example with uniform weights:
// query 0.4 takes rows 0.0 and 1.0, mean (0 + 10) / 2 = 5; query 2.6 takes rows 3.0 and 2.0, mean
// (30 + 20) / 2 = 25, matching the printed [ 5. 25.].
inline const std::vector<ArgDoc> k_neighbors_parameters{
    {"n_neighbors", "int", "k, the number of nearest training rows that vote or are averaged."},
    {"weights", "str",
     "\"uniform\" (every neighbour weighs 1) or \"distance\" (a neighbour weighs the inverse\n"
     "of its distance, so an exact match all but decides)."},
    {"algorithm", "str",
     "The search: \"brute\" or \"auto\" compare with every training row, \"kd_tree\" or\n"
     "\"ball_tree\" query a KD-tree built by fit."},
};

inline const std::vector<MethodDoc> neighbor_query_docs{
    {"kneighbors",
     "The k nearest training rows of each query row, nearest first.",
     {neighbors_query,
      {"n_neighbors", "int or None", "k; None takes the estimator's n_neighbors."},
      {"return_distance", "bool", "Taken for compatibility: both arrays are always returned."}},
     {{"distances", "ndarray of float64, shape (n_queries, k)", "Euclidean distances, ascending in each row."},
      {"indices", "ndarray of float64, shape (n_queries, k)",
       "Positions of the neighbours among the training rows, as float64 values."}}},
    {"radius_neighbors",
     "Every training row within radius of each query row.",
     {neighbors_query, {"radius", "float", "The largest distance taken."}},
     {{"distances", "list of ndarray of float64", "One array per query row, of the distances within radius."},
      {"indices", "list of ndarray of float64", "One array per query row, of those rows' positions as float64."}}},
};

// own is taken by value, and the shared query docs are appended after it. Each class therefore
// lists its own methods first. The classifier gets fit, predict, predict_proba, kneighbors and
// radius_neighbors, five entries in all; the regressor gets four.
inline std::vector<MethodDoc> k_neighbors_method_docs(std::vector<MethodDoc> own) {
    // neighbor_query_docs is copied rather than moved, since both classes' docs are built from it.
    own.insert(own.end(), neighbor_query_docs.begin(), neighbor_query_docs.end());
    // Returning a by-value parameter moves it out, so the vector is not copied a second time.
    return own;
}

// What the queries return, in both estimators' help().
inline const char* const neighbor_queries_notes =
    "kneighbors(X) returns the pair (distances, indices) whatever return_distance says,\n"
    "and the indices as float64 values (3.0, exact below 2^53), as radius_neighbors does\n"
    "in its index arrays. Cast them before indexing with them:\n"
    "    _, idx = model.kneighbors(X_query)\n"
    "    neighbour_targets = y_train[idx.astype(np.int64)]\n";

// ---- KNeighborsClassifier ----

inline const ClassDoc k_neighbors_classifier_doc{
    .summary = "Classifier by the vote of the k nearest training rows.",
    .description =
        "fit keeps a copy of the training rows and their integer labels; predict gives\n"
        "each query row the label with the largest (weighted) vote among its k nearest\n"
        "training rows in Euclidean distance, predict_proba the vote shares.",
    .parameters = k_neighbors_parameters,
    .methods = k_neighbors_method_docs({
        {"fit",
         "Store the training rows and their labels.",
         {neighbors_X,
          {"y", "ndarray of int64, shape (n_samples,)",
           "Class labels as int64; other dtypes are refused with TypeError\n"
           "(y.astype(np.int64) converts float labels)."}}},
        {"predict",
         "Predict the class of each query row; ties go to the smallest label.",
         {neighbors_query},
         {{"", "ndarray of int64, shape (n_queries,)", "One label per row of X."}}},
        {"predict_proba",
         "The weighted share of each class among each query row's neighbours.",
         {neighbors_query},
         {{"", "ndarray of float64, shape (n_queries, n_classes)",
           "Rows summing to 1; column k for the k-th smallest training label."}}},
    }),
    .notes = neighbor_queries_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import KNeighborsClassifier\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [10.0], [11.0], [12.0]])\n"
        ">>> y = np.array([0, 0, 0, 1, 1, 1])\n"
        ">>> model = KNeighborsClassifier(n_neighbors=3)\n"
        ">>> model.fit(X, y)\n"
        ">>> model.predict(np.array([[1.5], [10.5]]))\n"
        "array([0, 1])\n"
        ">>> print(model.predict_proba(np.array([[1.5]])))\n"
        "[[1. 0.]]\n"
        ">>> distances, indices = model.kneighbors(np.array([[0.2]]), n_neighbors=2)\n"
        ">>> print(np.round(distances, 3), indices.astype(np.int64))\n"
        "[[0.2 0.8]] [[0 1]]\n",
};

// ---- KNeighborsRegressor ----

inline const ClassDoc k_neighbors_regressor_doc{
    .summary = "Regressor by the (weighted) mean target of the k nearest training rows.",
    .description =
        "fit keeps a copy of the training rows and their targets; predict gives each query\n"
        "row the mean target of its k nearest training rows in Euclidean distance,\n"
        "weighted as weights says.",
    .parameters = k_neighbors_parameters,
    .methods = k_neighbors_method_docs({
        {"fit",
         "Store the training rows and their targets.",
         {neighbors_X, {"y", "ndarray of float64, shape (n_samples,)", "Targets, finite."}}},
        {"predict",
         "Predict each query row's target from its neighbours.",
         {neighbors_query},
         {{"", "ndarray of float64, shape (n_queries,)", "One value per row of X."}}},
    }),
    .notes = neighbor_queries_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import KNeighborsRegressor\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0]])\n"
        ">>> y = np.array([0.0, 10.0, 20.0, 30.0])\n"
        ">>> model = KNeighborsRegressor(n_neighbors=2)\n"
        ">>> model.fit(X, y)\n"
        ">>> print(model.predict(np.array([[0.4], [2.6]])))\n"
        "[ 5. 25.]\n",
};

// ---- LocalOutlierFactor ----

inline const char* const local_outlier_factor_notes =
    "fit_predict labels -1 the ceil(n * contamination) most outlying rows (lowest negative\n"
    "outlier factor). Rows tied with the last of them are labelled -1 together only when\n"
    "all of them fit in that count, else none of them is, so on data with repeated rows\n"
    "the flagged share stays within contamination: 100 points repeated 25 times plus 20\n"
    "planted outliers, at contamination=0.1, flag exactly the 20. A row with k equal\n"
    "neighbours gets a finite density: the sum of its reachability distances is taken as\n"
    "at least k * 1e-10 times the largest k-distance of the data. A NaN factor is never\n"
    "labelled -1.\n"
    "\n"
    "fit needs more rows than n_neighbors: each row's neighbours leave out the row itself.\n";

// Both fit and fit_predict of LocalOutlierFactor use this single X entry.
inline const ArgDoc outlier_X{"X", "ndarray of float64, shape (n_samples, n_features)", "The rows to score, finite."};

inline const ClassDoc local_outlier_factor_doc{
    .summary = "Outlier detection by the local outlier factor of each row.",
    .description =
        "Each row's local density (from the reachability distances to its k nearest other\n"
        "rows) is compared with its neighbours' densities; fit_predict labels -1 the\n"
        "rows with the largest factors, a share contamination of them, and 1 the others.\n"
        "There is no predict for new rows.",
    .parameters =
        {
            {"n_neighbors", "int", "k, the number of nearest other rows each density is taken over."},
            {"contamination", "float", "The share of rows fit_predict labels as outliers."},
        },
    .methods =
        {
            {"fit", "Compute the outlier factor of every row of X.", {outlier_X}},
            {"fit_predict",
             "Fit on X, then label each of its rows.",
             {outlier_X},
             {{"", "ndarray of int64, shape (n_samples,)", "-1 for an outlier, 1 for an inlier, in row order."}}},
        },
    .notes = local_outlier_factor_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LocalOutlierFactor\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.vstack([rng.normal(0.0, 1.0, (19, 2)), [[8.0, 8.0]]])\n"
        ">>> labels = LocalOutlierFactor(n_neighbors=5, contamination=0.05).fit_predict(X)\n"
        ">>> int(labels[-1]), int((labels == -1).sum())\n"
        "(-1, 1)\n",
};

}  // namespace velmoran::bind
