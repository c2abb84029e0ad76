// What help() shows of the random forests (see binding/py/doc.hpp); included by
// random_forest_bind.cpp alone.
#pragma once

#include <string>

#include "binding/py/doc.hpp"
#include "binding/tree_bind.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- what both forests share ----

inline const ArgDoc forest_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                             "Rows to predict; NaN and infinity mark a missing value."};

// The two calls differ only in the fifth entry's text, max_features_meaning. Both callers pass
// string literals, which last for the whole program.
inline std::vector<ArgDoc> forest_parameter_docs(const char* max_features_meaning) {
    // Entries follow the order of the arguments in forest_init (n_estimators through bootstrap).
    // Add, remove or rename them in both places together.
    return {
        {"n_estimators", "int", "Number of trees."},
        {"max_depth", "int or None",
         "Depth limit of every tree (the root has depth 0); None grows each branch until its\n"
         "rows share one target value or the sample minimums stop it."},
        {"min_samples_split", "int", "A node with fewer rows than this becomes a leaf; below 2 acts as 2."},
        {"min_samples_leaf", "int", "Fewest rows each side of a split must keep; 0 acts as 1."},
        {"max_features", "int or None", max_features_meaning},
        {"random_state", "int or None",
         "Seed of the forest: tree i draws its rows and columns from seed random_state + i.\n"
         "None counts as 0, so an unseeded forest is the same on every run and pool size."},
        {"device", "str",
         "Kept for compatibility and stored with the model: every device name computes on\n"
         "the CPU."},
        {"bootstrap", "bool",
         "Grow each tree on n rows drawn with replacement; False grows every tree on all rows\n"
         "(the trees then differ only by their column draws)."},
    };
}

// Fills fit's y text from y_meaning and predict's return entry from predicted. The three entries,
// fit, predict and compile, are the methods the class is given by fit_predict_compile. The
// categorical_features entry documents a fit argument that forest_init does not take, since it
// belongs to fit.
inline std::vector<MethodDoc> forest_method_docs(const char* y_meaning, const ArgDoc& predicted) {
    return {
        {"fit",
         "Grow n_estimators trees on X and y, in parallel, replacing any earlier trees.",
         {{"X", "ndarray of float64, shape (n_samples, n_features)",
           "Training rows; NaN and infinity mark a missing value."},
          {"y", "ndarray of float64, shape (n_samples,)", y_meaning},
          {"categorical_features", "sequence of int, sequence of bool or None",
           "Columns to split as categories (a node sends a set of their values left) instead\n"
           "of by a threshold: their numbers, each once, or a mask of one bool per column of X\n"
           "(True: categorical). None: every column is numeric."}}},
        {"predict", "Predict each row of X from all trees.", {forest_X}, {predicted}},
        {"compile",
         "The forest as C source text: one function per tree and a predict (see Notes).",
         {{"language", "str", "\"c\", the only language; any other text raises ValueError."}},
         {{"", "str", "C source text."}}},
    };
}

// Documents the getter estimators_, added in forest_members, and is shared by both classes'
// .attributes.
inline const ArgDoc forest_estimators{"estimators_", "list of PyTree",
                                      "A snapshot of each tree's node arrays, tree 0 first; empty before fit."};

// ---- the existing help text, kept in Notes ----

inline constexpr const char* forest_missing_values_notes =
    "NaN in X marks a missing value that each tree sends down the side that suits it\n"
    "best. Infinite values, + and - alike, go with the missing values in fit, predict and\n"
    "the compiled C: a forest with infinities in some cells is the forest with NaN there.\n";

// The default is kept, but it is not the decision tree's.
inline constexpr const char* forest_max_features_notes =
    "max_features=None considers ceil(sqrt(F)) of the F columns at each node, unlike\n"
    "DecisionTreeClassifier(max_features=None) and RandomForestRegressor, which consider\n"
    "every column: with 100 columns of which 2 carry the label (4,000 rows, a quarter held\n"
    "out, 50 trees) None and max_features=10 both score 0.942, max_features=100 0.977.\n"
    "Pass max_features=X.shape[1] to consider every column.\n\n";

// Where a forest on very wide data spends its time.
inline constexpr const char* forest_column_draws_notes =
    "With max_features below F, each node that may split draws its columns by shuffling\n"
    "all F column indices, one random draw per column, so a tree's cost grows with F\n"
    "whatever max_features is. On 200 rows, 50 trees, max_features=10, one thread: 5,000\n"
    "columns fit in 0.14-0.21 s (scikit-learn 0.21-0.37 s), 80,000 in 1.2-2.0 s\n"
    "(scikit-learn, which stops drawing once it has its columns, 0.25-0.37 s); on 8\n"
    "threads 80,000 columns take 0.28-0.57 s against 0.33-0.58 s. Ranges: runs on one\n"
    "shared machine on different days. A drawn column that is constant at the node does\n"
    "not count: the node draws on along its shuffle until max_features of its columns\n"
    "vary there, or none is left.\n\n";

// What drawing on past constant columns costs, against a peer that counts them.
inline constexpr const char* forest_constant_columns_notes =
    "scikit-learn counts a constant drawn column among its max_features: on 20 columns\n"
    "beside 380 all-zero ones (2,000 rows, one thread) this forest fits in 2.2-2.6x its\n"
    "time, with held-out accuracy 0.539 against 0.443 and trees of half the size.\n\n";

// Starts from std::string so that + joins the const char* pieces; two bare pointers cannot be
// added. The first three pieces already end in "\n\n", so no separator follows them. The pieces
// from tree_bind.hpp get an explicit "\n" between them. This is set at dynamic initialization,
// before random_forest_classifier_doc, which is defined later in this header and keeps its
// c_str(). The string must therefore never change after it is built.
inline const std::string forest_classifier_notes = std::string(forest_max_features_notes) + forest_column_draws_notes +
                                                   forest_constant_columns_notes + compiled_classes_doc + "\n" +
                                                   compiled_functions_doc + "\n" + forest_missing_values_notes + "\n" +
                                                   sample_minimums_doc;
// Leaves out the max_features piece, because the regressor's None examines every column. It also
// leaves out the constant-column and compiled-class pieces. The join rule is the same as in
// forest_classifier_notes, with "\n" only after the tree_bind.hpp pieces.
inline const std::string forest_regressor_notes = std::string(forest_column_draws_notes) + compiled_functions_doc +
                                                  "\n" + forest_missing_values_notes + "\n" + sample_minimums_doc;

// ---- RandomForestClassifier ----

inline const ClassDoc random_forest_classifier_doc{
    .summary = "A forest of decision trees that vote on class labels.",
    .description =
        "fit grows n_estimators classification trees, each on a bootstrap sample of the rows\n"
        "and with max_features columns drawn at each node; predict returns the label most\n"
        "trees predict, as float64. There is no predict_proba.",
    .parameters =
        forest_parameter_docs("Number of columns drawn at each node; None draws ceil(sqrt(n_features)) (see Notes),\n"
                              "a number at least the number of columns examines every column."),
    .attributes = {forest_estimators},
    .methods = forest_method_docs("Class labels: finite float64 values.", {"", "ndarray of float64, shape (n_samples,)",
                                                                           "The most frequent label among the trees."}),
    .notes = forest_classifier_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import RandomForestClassifier\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(40, 3))\n"
        ">>> y = (X[:, 0] > 0).astype(np.float64)\n"
        ">>> forest = RandomForestClassifier(n_estimators=10, random_state=0)\n"
        ">>> forest.fit(X, y)\n"
        ">>> forest.predict(np.array([[-2.0, 0.0, 0.0], [2.0, 0.0, 0.0]]))\n"
        "array([0., 1.])\n"
        ">>> len(forest.estimators_)\n"
        "10\n",
};

// ---- RandomForestRegressor ----

inline const ClassDoc random_forest_regressor_doc{
    .summary = "A forest of regression trees whose predictions are averaged.",
    .description =
        "fit grows n_estimators regression trees, each on a bootstrap sample of the rows and\n"
        "with max_features columns drawn at each node; predict returns the mean of the\n"
        "trees' predictions.",
    .parameters =
        forest_parameter_docs("Number of columns drawn at each node; None, or a number at least the number of\n"
                              "columns, examines every column."),
    .attributes = {forest_estimators},
    .methods = forest_method_docs(
        "Targets, finite.", {"", "ndarray of float64, shape (n_samples,)", "The mean of the trees' predictions."}),
    .notes = forest_regressor_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import RandomForestRegressor\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(40, 3))\n"
        ">>> forest = RandomForestRegressor(n_estimators=10, random_state=0)\n"
        ">>> forest.fit(X, 2.0 * X[:, 0])\n"
        ">>> print(np.round(forest.predict(np.array([[-1.0, 0.0, 0.0], [1.0, 0.0, 0.0]]))))\n"
        "[-2.  2.]\n",
};

}  // namespace velmoran::bind
