// What help() shows of the decision trees and PyTree (see binding/py/doc.hpp); included by
// tree_bind.cpp alone.
#pragma once

#include <string>

#include "binding/py/doc.hpp"
#include "binding/tree_bind.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- the arguments of the trees and the forests ----

inline const ArgDoc tree_max_depth{
    "max_depth", "int or None",
    "Depth limit: a node at this depth (the root has depth 0) becomes a leaf. None grows\n"
    "each branch until its rows share one target value or the sample minimums stop it."};
// Kept as a named ArgDoc so tree_parameter_docs can copy it; the text states the floor of 2 that
// values 0 and 1 get.
inline const ArgDoc tree_min_samples_split{"min_samples_split", "int",
                                           "A node with fewer rows than this becomes a leaf; below 2 acts as 2."};
// The text states that 0 acts as 1, so whatever it documents is a minimum of at least one row on
// each side of a split.
inline const ArgDoc tree_min_samples_leaf{"min_samples_leaf", "int",
                                          "Fewest rows each side of a split must keep; 0 acts as 1."};
// The text ties the seed to column draws only: with max_features None or at least the column count
// nothing is drawn, so the seed then changes no tree.
inline const ArgDoc tree_random_state{
    "random_state", "int or None",
    "Seed of the draws of the columns each node examines when max_features is below the\n"
    "number of columns; with every column examined nothing is drawn. None draws a seed\n"
    "from the system, so such trees can differ from run to run."};

// The constructor arguments in the order help() lists them, shared by both class docs. It copies
// the ArgDocs above while static objects are initialized, so it has to stay below them.
inline const std::vector<ArgDoc> tree_parameter_docs{
    tree_max_depth,
    tree_min_samples_split,
    tree_min_samples_leaf,
    {"max_features", "int or None",
     "Number of columns examined at each node, drawn at random; None or a number at least\n"
     "the number of columns examines every column."},
    tree_random_state,
};

// The rows argument of predict and predict_proba; fit writes out its own X, which adds that
// infinity is refused.
inline const ArgDoc tree_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                           "Rows to predict; NaN marks a missing value."};
// The compile entry of both trees lists this argument through tree_method_docs.
inline const ArgDoc tree_language{"language", "str", "\"c\", the only language; any other text raises ValueError."};
// Listed only under fit. The two forms mark the same columns when they agree: for three columns,
// [0, 2] and [True, False, True] both make columns 0 and 2 categorical.
inline const ArgDoc tree_categorical_features{
    "categorical_features", "sequence of int, sequence of bool or None",
    "Columns to split as categories (a node sends a set of their values left) instead of\n"
    "by a threshold: their numbers, each once, or a mask of one bool per column of X (True:\n"
    "categorical). None: every column is numeric."};

// Builds the four methods both trees share, in help order fit, predict, get_depth, compile; the
// three arguments carry the class-specific texts: the meaning of y, predict's return entry and the
// meaning of compile's returned string.
inline std::vector<MethodDoc> tree_method_docs(const char* y_meaning, const ArgDoc& predicted,
                                               const char* compiled_meaning) {
    // Each entry gives name, summary, arguments and then any returns; fit has no returns entry.
    return {
        {"fit",
         "Grow the tree on X and y, replacing any earlier tree.",
         {{"X", "ndarray of float64, shape (n_samples, n_features)",
           "Training rows; NaN marks a missing value, infinity is refused."},
          {"y", "ndarray of float64, shape (n_samples,)", y_meaning},
          tree_categorical_features}},
        {"predict", "Predict each row of X by the leaf it reaches.", {tree_X}, {predicted}},
        {"get_depth",
         "Depth of the fitted tree: the longest path from the root to a leaf.",
         {},
         {{"", "int", "0 for a single leaf or an unfitted tree."}}},
        {"compile", "The tree as C source text.", {tree_language}, {{"", "str", compiled_meaning}}},
    };
}

// Shared by both class docs; its fields match the attributes of py_tree_doc below, with leaves
// marked -1 in the children and -2 in feature.
inline const ArgDoc tree_attribute{"tree_", "PyTree",
                                   "A snapshot of the node arrays (node_count, children_left, children_right,\n"
                                   "feature, threshold, max_depth); leaves have children -1 and feature -2.\n"
                                   "Empty before fit."};

// ---- the existing help text, kept in Notes ----

inline constexpr const char* tree_missing_values_notes =
    "NaN in X marks a missing value: each split sends it down the side that suits it best,\n"
    "and predict routes it the same way. Infinity is refused at fit; predict compares it\n"
    "with the split thresholds like any other number.\n";

// A tree compiles to a function body, unlike the ensembles: how to wrap it,
// for a predict returning `result_type`.
inline std::string compiled_body_notes(const char* result_type) {
    // The first literal is wrapped in std::string so that adding the const char* result_type joins
    // text instead of pointers. The doubled backslashes leave \n in the help text, a newline
    // escape inside the Python snippet; with "int" the snippet declares int predict(const double*
    // X).
    return std::string(
               "compile(\"c\") returns the body of a C function, without its head or closing brace:\n"
               "statements that read a sample's features from a parameter const double* X and\n"
               "return its prediction. Wrap it to compile it (isnan needs math.h):\n"
               "    source = (\"#include <math.h>\\n\"\n"
               "              \"") +
           result_type +
           " predict(const double* X) {\\n\" + model.compile(\"c\") + \"}\\n\")\n"
           "The forests and boosting models return whole functions instead.\n";
}

// Where a tree on very wide data spends its time.
inline constexpr const char* tree_column_draws_notes =
    "With max_features below F, each node that may split draws its columns by shuffling\n"
    "all F column indices, one random draw per column, so a node's cost grows with F\n"
    "whatever max_features is. On 200 rows, max_features=10, one thread: 5,000 columns fit\n"
    "in 0.007 s (classifier) and 0.014 s (regressor, a node for about every row), 80,000 in\n"
    "0.08 s and 0.19 s; scikit-learn, which stops drawing once it has its columns, takes\n"
    "0.007 s on both at 5,000 columns and 0.02 s at 80,000.\n"
    "A drawn column that is constant at the node does not count: the node draws on along\n"
    "its shuffle until max_features of its columns vary there, or none is left.\n";

// Sections joined in this order with a newline between them; the sections written in this header
// each end in a newline, so a blank line separates them. It stays a namespace-scope string because
// the class doc keeps only its c_str() pointer.
inline const std::string tree_classifier_notes = std::string(tree_column_draws_notes) + "\n" + compiled_classes_doc +
                                                 "\n" + compiled_body_notes("int") + "\n" + tree_missing_values_notes +
                                                 "\n" + sample_minimums_doc;
// The regressor's notes leave out the classes section and wrap the compiled body in a function
// returning double.
inline const std::string tree_regressor_notes = std::string(tree_column_draws_notes) + "\n" +
                                                compiled_body_notes("double") + "\n" + tree_missing_values_notes +
                                                "\n" + sample_minimums_doc;

// ---- DecisionTreeClassifier ----

inline std::vector<MethodDoc> tree_classifier_method_docs() {
    // Starts from the shared four methods with the classifier's texts, then appends its own, so
    // they come after compile in help().
    auto methods =
        tree_method_docs("Class labels: finite float64 values.",
                         {"", "ndarray of float64, shape (n_samples,)", "The predicted labels, values of classes_."},
                         "The body of a C function returning the class's position in classes_ (see Notes).");
    // Reuses tree_X, so both prediction methods describe the same input rows.
    methods.push_back({"predict_proba",
                       "Class probabilities of each row: the class shares of the training rows in its leaf.",
                       {tree_X},
                       {{"", "ndarray of float64, shape (n_samples, n_classes)",
                         "Rows sum to 1; columns in the order of classes_."}}});
    methods.push_back({"to_onnx",
                       "Write a placeholder file: the 22 bytes \"ONNX_DUMMY_BINARY_DATA\", whatever the model.",
                       {{"filepath", "str", "Path of the file, replaced if it exists."}}});
    return methods;
}

// Designated initializers must follow ClassDoc's member order. In the example max_depth=2 still
// gives depth 1: the single split at 2.5, halfway between 2.0 and 3.0, leaves each side one class,
// so both children are leaves with threshold -2.0.
inline const ClassDoc decision_tree_classifier_doc{
    .summary = "A decision tree that predicts class labels.",
    .description =
        "fit grows a binary tree by splitting the rows on the column and threshold (or, for\n"
        "categorical columns, the set of values) that most lowers the Gini impurity; each leaf\n"
        "holds the class shares of its rows. predict returns the most frequent class of the\n"
        "leaf a row reaches, as a float64 label.",
    .parameters = tree_parameter_docs,
    .attributes =
        {
            {"classes_", "ndarray of float64, shape (n_classes,)",
             "The distinct training labels, ascending; empty before fit."},
            tree_attribute,
        },
    .methods = tree_classifier_method_docs(),
    .notes = tree_classifier_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import DecisionTreeClassifier\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0], [4.0], [5.0]])\n"
        ">>> y = np.array([0.0, 0.0, 0.0, 1.0, 1.0, 1.0])\n"
        ">>> tree = DecisionTreeClassifier(max_depth=2, random_state=0)\n"
        ">>> tree.fit(X, y)\n"
        ">>> tree.predict(np.array([[0.5], [4.5]]))\n"
        "array([0., 1.])\n"
        ">>> tree.predict_proba(np.array([[4.5]]))\n"
        "array([[0., 1.]])\n"
        ">>> tree.get_depth(), tree.tree_.threshold\n"
        "(1, [2.5, -2.0, -2.0])\n",
};

// ---- DecisionTreeRegressor ----

inline const ClassDoc decision_tree_regressor_doc{
    .summary = "A decision tree that predicts a number.",
    .description =
        "fit grows a binary tree by splitting the rows on the column and threshold (or, for\n"
        "categorical columns, the set of values) that most lowers the squared error; each leaf\n"
        "holds the mean target of its rows, which predict returns.",
    .parameters = tree_parameter_docs,
    .attributes = {tree_attribute},
    .methods = tree_method_docs("Targets, finite.",
                                {"", "ndarray of float64, shape (n_samples,)", "The mean target of each row's leaf."},
                                "The body of a C function returning the prediction (see Notes)."),
    .notes = tree_regressor_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import DecisionTreeRegressor\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0], [4.0], [5.0]])\n"
        ">>> y = np.array([1.0, 1.0, 1.0, 3.0, 3.0, 3.0])\n"
        ">>> tree = DecisionTreeRegressor(max_depth=1, random_state=0)\n"
        ">>> tree.fit(X, y)\n"
        ">>> tree.predict(np.array([[0.0], [5.0]]))\n"
        "array([1., 3.])\n"
        ">>> print(tree.compile(\"c\"), end=\"\")\n"
        "    if (isnan(X[0]) || X[0] <= 2.5) {\n"
        "        return 1.0;\n"
        "    } else {\n"
        "        return 3.0;\n"
        "    }\n",
};

// ---- PyTree ----

inline const py::ClassDoc py_tree_doc{
    .summary = "A read-only snapshot of a fitted tree's nodes, as tree_ and estimators_ return it.",
    .description =
        "Parallel lists, one entry per node in node order (the root first). A later fit of\n"
        "the tree does not change the snapshot. It has no constructor: DecisionTree*.tree_\n"
        "and the forests' estimators_ make it.",
    .attributes =
        {
            {"node_count", "int", "Number of nodes."},
            {"children_left", "list of int, length node_count",
             "Index of each node's left child (rows with x[feature] <= threshold); -1 for a leaf."},
            {"children_right", "list of int, length node_count", "Index of each node's right child; -1 for a leaf."},
            {"feature", "list of int, length node_count",
             "Column each node splits on; -2 for a leaf. A categorical split shows its column with\n"
             "threshold 0.0, its categories are not exposed."},
            {"threshold", "list of float, length node_count", "Each node's split value; -2.0 for a leaf."},
            {"max_depth", "int", "Depth of the tree: 0 for a single leaf."},
        },
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import DecisionTreeClassifier\n"
        ">>> model = DecisionTreeClassifier(max_depth=2)\n"
        ">>> model.fit(np.array([[0.0], [1.0], [2.0], [3.0]]), np.array([0.0, 0.0, 1.0, 1.0]))\n"
        ">>> tree = model.tree_\n"
        ">>> tree.node_count, tree.children_left, tree.feature, tree.threshold, tree.max_depth\n"
        "(3, [1, -1, -1], [0, -2, -2], [1.5, -2.0, -2.0], 1)\n",
};

}  // namespace velmoran::bind
