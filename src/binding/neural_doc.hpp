// What help() shows of MLPClassifier (see binding/py/doc.hpp); included by
// neural_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;

// predict and predict_proba share this X entry; fit has its own X entry describing the training
// rows.
inline const ArgDoc mlp_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                          "Rows to predict, with as many columns as the training rows."};

// The parameters appear in the same order as the init settings in neural_bind.cpp. Only
// hidden_layer_sizes carries a fourth field, "[100]". fit documents no return, and predict and
// predict_proba each document one unnamed return. As a worked case of the notes' starting bound, a
// layer from the example's 2 columns into 8 hidden units starts within sqrt(6 / (2 + 8)) =
// sqrt(0.6) ≈ 0.77 of 0.
inline const ClassDoc mlp_classifier_doc{
    .summary = "A multilayer perceptron for two classes.",
    .description =
        "Fully connected layers, each followed by the logistic function, end in one output:\n"
        "the probability of the larger label. fit runs max_iter epochs of full-batch gradient\n"
        "descent on the log-loss in single precision, from randomly drawn weights (unseeded);\n"
        "predict returns the larger label where that probability is at least 0.5.",
    .parameters =
        {
            {"hidden_layer_sizes", "sequence of int",
             "Width of each hidden layer, input side first; the default is one layer of 100.", "[100]"},
            {"learning_rate", "float", "Step of gradient descent (see Notes: the default barely trains)."},
            {"max_iter", "int", "Number of full-batch epochs; there is no early stop."},
            {"device", "str", "Kept for compatibility: every device name computes on the CPU."},
        },
    .methods =
        {
            {"fit",
             "Train the network on X and y, replacing any earlier fit.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)",
               "Training rows, finite; standardise the columns (see Notes)."},
              {"y", "ndarray of float64, shape (n_samples,)", "Class labels: exactly two distinct finite values."}}},
            {"predict",
             "Predict the label of each row.",
             {mlp_X},
             {{"", "ndarray of float64, shape (n_samples,)", "One of the two training labels per row."}}},
            {"predict_proba",
             "Probabilities of the two classes for each row.",
             {mlp_X},
             {{"", "ndarray of float64, shape (n_samples, 2)",
               "Column 0 for the smaller label, column 1 for the larger; rows sum to 1."}}},
        },
    .notes =
        "Scale the columns to mean 0 and variance 1 and raise learning_rate and max_iter. The\n"
        "default step of 0.001 over 200 full-batch epochs barely moves the starting weights,\n"
        "and columns of large magnitude saturate the logistic units whatever the step: on\n"
        "scikit-learn's breast-cancer data the network then stays near the majority class\n"
        "(0.63-0.69 accuracy). On standardised columns learning_rate=0.5 with max_iter=1000\n"
        "reaches 0.97 accuracy (5-fold cross-validated).\n"
        "\n"
        "Each layer's weights start uniform within sqrt(6 / (inputs + outputs)) of 0, so the\n"
        "signal keeps its spread through the layers: with the settings above, on scikit-learn's\n"
        "make_moons(2000, noise=0.25) standardised and 70 % fitted, hidden layers [8, 8, 8] and\n"
        "[16, 16, 16, 16] reach 0.86 held-out accuracy, as [8] and [8, 8] do.\n"
        "\n"
        "It learns two classes only: y with any other number of distinct labels is refused\n"
        "with ValueError (on the iris data's 3 species, fit raises at once). For more classes\n"
        "fit one network per class on (y == c) and predict the class whose network gives the\n"
        "largest predict_proba(X)[:, 1]: on iris, with standardised columns and the settings\n"
        "above, that reaches 0.97 accuracy (5-fold cross-validated; scikit-learn's\n"
        "MLPClassifier 0.95).\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import MLPClassifier\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.vstack([rng.normal(-2.0, 1.0, (10, 2)), rng.normal(2.0, 1.0, (10, 2))])\n"
        ">>> y = np.repeat([0.0, 1.0], 10)\n"
        ">>> model = MLPClassifier(hidden_layer_sizes=[8], learning_rate=0.5, max_iter=500)\n"
        ">>> model.fit(X, y)\n"
        ">>> model.predict(np.array([[-2.0, -2.0], [2.0, 2.0]]))\n"
        "array([0., 1.])\n"
        ">>> model.predict_proba(X[:3]).shape\n"
        "(3, 2)\n",
};

}  // namespace velmoran::bind
