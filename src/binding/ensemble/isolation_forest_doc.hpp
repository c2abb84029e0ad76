// What help() shows of IsolationForest (see binding/py/doc.hpp); included by
// isolation_forest_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;

// Return entry shared by predict and fit_predict, so both show the same label text; like the other
// return entries in these headers it has an empty name.
inline const ArgDoc isolation_labels{"", "ndarray of int64, shape (n_samples,)",
                                     "-1 for an anomaly, 1 for a normal row."};

// Built with designated initializers, which must follow the field order of ClassDoc; fields left
// out, such as .attributes, are value-initialized. Each .methods entry is {name, summary,
// arguments, returns}; fit has no returns entry, while predict and fit_predict reuse
// isolation_labels. The argument name "X" in each entry matches the name each method is bound with
// in isolation_forest_bind.cpp, and the parameter names match its init arguments. Keep both in
// step when renaming.
inline const ClassDoc isolation_forest_doc{
    .summary = "Flag anomalies by how quickly random splits isolate each row.",
    .description =
        "fit grows n_estimators isolation trees, each on up to 256 rows drawn without\n"
        "replacement and split on random columns at random thresholds; a row's anomaly score\n"
        "is higher the shorter its mean path to a leaf. The contamination share of the\n"
        "training rows with the highest scores sets the threshold of predict.",
    .parameters =
        {
            {"n_estimators", "int", "Number of isolation trees."},
            {"contamination", "float", "Share of the training rows to flag as anomalies (see Notes)."},
            {"random_state", "int or None",
             "Seed of the trees' draws; None counts as 42, so an unseeded forest is the same\n"
             "on every run and pool size."},
        },
    .methods =
        {
            {"fit",
             "Grow the trees on X and set the score threshold from the training rows.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."}}},
            {"predict",
             "Label each row of X: -1 where its score lies above the threshold, else 1.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows to label."}},
             {isolation_labels}},
            {"fit_predict",
             "Fit on X, then label its rows; the labels equal predict(X).",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."}},
             {isolation_labels}},
        },
    .notes =
        "contamination is the share of rows to flag, in (0, 1]. fit_predict labels -1 the\n"
        "k = ceil(n * contamination) rows with the highest anomaly scores. Rows tied with the\n"
        "k-th highest score are labelled -1 together only when all of them fit in k, else none\n"
        "of them is. predict labels -1 a row that scores above the highest training score left\n"
        "at 1, so predict on the training rows gives the labels of fit_predict.\n"
        "\n"
        "The labels are int64, unlike the float64 labels of the classifiers.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import IsolationForest\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.vstack([rng.normal(size=(19, 2)), [[8.0, 8.0]]])\n"
        ">>> forest = IsolationForest(n_estimators=50, contamination=0.05, random_state=0)\n"
        ">>> forest.fit_predict(X)[-3:]\n"
        "array([ 1,  1, -1])\n"
        ">>> forest.predict(np.array([[0.0, 0.0], [9.0, 9.0]]))\n"
        "array([ 1, -1])\n",
};

}  // namespace velmoran::bind
