// What help() shows of SVC (see binding/py/doc.hpp); included by svm_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;

// One description shared by predict and predict_proba, which take the same X.
inline const ArgDoc svc_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                          "Rows to predict, with the columns seen by fit."};

// The designated initialisers must follow the order in which ClassDoc declares its members. Each
// method entry is a name, a summary and its parameters. predict and predict_proba also carry a
// fourth group, their return value, listed under an empty name.
inline const ClassDoc svc_doc{
    .summary = "A kernel support vector classifier.",
    .description =
        "fit trains one soft-margin machine per pair of classes (one-vs-one) with an SMO\n"
        "solver on the \"rbf\" or \"poly\" kernel; predict returns the class that wins most\n"
        "pairwise votes, as a float64 label. With probability=True, predict_proba couples\n"
        "the pairwise sigmoids into class probabilities.",
    .parameters =
        {
            {"C", "float", "Penalty of a margin violation: larger C fits the training rows more closely."},
            {"kernel", "str",
             "\"rbf\": exp(-gamma |x - x'|^2); \"poly\": (gamma x.x' + coef0)^degree. Other names\n"
             "are refused (see Notes)."},
            {"degree", "int", "Degree of the \"poly\" kernel; unused by \"rbf\"."},
            {"gamma", "str or float",
             "Kernel scale: \"scale\" (1 / (n_features * X.var())), \"auto\" (1 / n_features), a\n"
             "number, or a number written as text."},
            {"coef0", "float", "Constant term of the \"poly\" kernel; unused by \"rbf\"."},
            {"probability", "bool", "Fit the pairwise sigmoids that predict_proba needs; False refuses predict_proba."},
            {"eps", "float", "Stopping tolerance of the solver on the optimality conditions."},
            {"max_iter", "int",
             "Most passes the solver makes for each pairwise machine; it stops there without a\n"
             "warning, converged or not (see Notes)."},
        },
    .attributes =
        {
            {"classes_", "ndarray of float64, shape (n_classes,) or None",
             "The distinct training labels, ascending; None before fit."},
            {"gamma", "str or float", "The gamma setting as it was given, a number as a float."},
        },
    .methods =
        {
            {"fit",
             "Train the pairwise machines on X and y, replacing any earlier fit.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."},
              {"y", "ndarray of float64, shape (n_samples,)", "Class labels, at least two distinct values."}}},
            {"predict",
             "Predict the class of each row by the pairwise machines' vote.",
             {svc_X},
             {{"", "ndarray of float64, shape (n_samples,)", "The predicted labels, values of classes_."}}},
            {"predict_proba",
             "Class probabilities of each row; needs probability=True, else ValueError.",
             {svc_X},
             {{"", "ndarray of float64, shape (n_samples, n_classes)",
               "Rows sum to 1; columns in the order of classes_."}}},
        },
    .notes =
        "fit stops each pairwise machine after max_iter solver passes (default 1000) without\n"
        "a word, whether or not it has converged. A hard problem then stops short: on 2,000\n"
        "noisy rows x 10 columns with C=1e5 and gamma=0.1 the fit reaches a training accuracy\n"
        "of 0.906 where scikit-learn's SVC reaches 1.000; max_iter=100_000 reaches 1.000 too.\n"
        "To tell, compare the training accuracy, (model.predict(X) == y).mean(), with what C\n"
        "and gamma should allow; when it is low with a large C, raise max_iter (tenfold at a\n"
        "time) until it stops changing.\n"
        "\n"
        "kernel is \"rbf\" or \"poly\"; any other name, \"linear\" and \"sigmoid\" included, fails at fit with\n"
        "\"Unsupported kernel type\". For a linear kernel use LinearSVC: on two classes of 20,000 rows x 16\n"
        "features it fits in 0.19 s (held-out accuracy 0.926), where kernel=\"poly\" with degree=1 and\n"
        "coef0=0.0 (the same kernel) takes 10 s. There is no sigmoid kernel; \"rbf\" is the usual choice.\n"
        "\n"
        "gamma is \"scale\", \"auto\", a number (float or int, as a grid passes it) or a number written as\n"
        "text; the gamma property gives it back as it was given, a number as a float.\n"
        "\n"
        "C and gamma must be finite numbers above 0, degree at least 1, coef0 finite, eps finite and 0\n"
        "or more, max_iter 0 or more (0 runs no solver pass, and every decision value is 0): the\n"
        "constructor refuses other values with a ValueError naming the range, a gamma text whose\n"
        "number lies outside it or that is no number, and a kernel other than \"rbf\" and \"poly\".\n"
        "\n"
        "Each pairwise machine keeps its whole kernel matrix, n x n x 8 bytes, while that takes at\n"
        "most 1 GB (up to 11,585 rows), computed at once on the worker pool. Above that it computes\n"
        "kernel rows as its solver asks for them and keeps the most recently used in a cache that\n"
        "starts at 200 MB (at least two rows); a row that fell out is computed again, with the same\n"
        "values. The solver passes again and again over the examples whose multiplier lies strictly\n"
        "between 0 and C, so when they outnumber the rows the cache holds, it grows to hold their rows\n"
        "and a quarter more, up to a quarter of the machine's physical memory and never beyond the\n"
        "whole kernel matrix. The model is the same whatever the cache's size; only time and memory\n"
        "differ. Peak memory is thus the whole matrix up to 11,585 rows, and above that the larger of\n"
        "200 MB and n x 8 bytes x 1.25 x the largest number of such examples, plus a copy of X. On\n"
        "make_classification data with 50 standardised features (37 informative, 2 % of labels\n"
        "flipped), C=10, kernel=\"poly\": 9,000 rows hold 630 MB and take 1.9 s on 8 threads and 3.7 s\n"
        "on one (scikit-learn's SVC: 160 MB, 2.0 s); 12,000 rows hold 620 MB and take 6.2 s and 8.7 s\n"
        "(240 MB, 5.6-6.0 s); kernel=\"rbf\" on 12,000 rows 400 MB, 2.9 s and 4.6 s (180 MB, 2.6 s).\n"
        "The 20,000-row fit above holds about 320 MB at its peak, where the whole kernel matrix would\n"
        "take 3.2 GB. On 50,000 rows of those two classes the cache grows to 1.9 GB and the fit takes\n"
        "27 s on 8 threads and 40 s on one, against 16 s for scikit-learn's SVC, which caches 200 MB\n"
        "but drops examples at a bound from its passes. Where a quarter of physical memory cannot hold\n"
        "those rows, rows fall out and are computed again, which costs time; LinearSVC, or a fit on a\n"
        "subsample, is then the faster way. fit runs without the interpreter lock and computes long\n"
        "rows on the worker pool.\n"
        "\n"
        "With probability=True each pairwise sigmoid is fitted to the decision values of the\n"
        "training rows themselves, which lie further from the boundary than those of new rows,\n"
        "so probabilities lean towards 0 and 1, the more so the more closely the machines fit\n"
        "their rows (large C, large gamma). On scikit-learn's digits data, 30 % held out, the\n"
        "log-loss is 0.11 against 0.09 for scikit-learn's SVC, which calibrates by internal\n"
        "cross-validation. The class probabilities couple the pairwise ones, so the class with\n"
        "the largest probability can differ from predict's vote on rows near a boundary.\n"
        "\n"
        "The solver draws its partner examples from the C library's rand(), which nothing seeds\n"
        "and every fit in the process continues, so two fits of the same rows can differ: on\n"
        "4,000 rows x 20 columns (make_classification, 1 label in 2,000 flipped), C=100,\n"
        "predict_proba differed by up to 0.0012 between six fits in one process, predict not\n"
        "at all. A new process that makes the same calls in the same order repeats them.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SVC\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.vstack([rng.normal(-2.0, 1.0, (10, 2)), rng.normal(2.0, 1.0, (10, 2))])\n"
        ">>> y = np.repeat([0.0, 1.0], 10)\n"
        ">>> model = SVC(C=1.0, probability=True)\n"
        ">>> model.fit(X, y)\n"
        ">>> model.predict(np.array([[-2.0, -2.0], [2.0, 2.0]]))\n"
        "array([0., 1.])\n"
        ">>> float((model.predict(X) == y).mean())\n"
        "1.0\n"
        ">>> model.predict_proba(X[:3]).shape\n"
        "(3, 2)\n",
};

}  // namespace velmoran::bind
