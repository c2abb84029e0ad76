// What help() shows of GaussianNB (see binding/py/doc.hpp); included by
// gaussian_nb_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;

// Shared X entry for predict and predict_proba. Both require the column layout fixed by the first
// batch, whether that batch came from fit or partial_fit.
inline const ArgDoc gaussian_nb_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                                  "Rows with the columns of the first batch."};

// help() text for GaussianNB. It has no parameters section because the class is built with
// init<GaussianNB>() and takes no arguments. The partial_fit example shows why classes matters:
// the first batch X[:3] holds only class 0.0, so without classes=[0.0, 1.0] the class set would be
// just {0.0}. The second batch's y of 1.0 would then be refused with ValueError. predict returns
// the class values themselves as float64, which is why it prints array([0., 1.]) rather than
// indices. predict_proba is rounded to 3 places, so a row far from class 1 prints [[1. 0.]].
inline const ClassDoc gaussian_nb_doc{
    .summary = "Gaussian naive Bayes: classify rows by per-class normal densities of each column.",
    .description =
        "Per class, fit keeps the row count and each column's mean and variance; partial_fit\n"
        "merges a batch into them. A row's score for a class is the sum of its columns' normal\n"
        "log densities plus the log of the class's share of the rows. The classes are float64.",
    .methods =
        {
            {"fit",
             "Start over and learn the classes' statistics from X and y.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."},
              {"y", "ndarray of float64, shape (n_samples,)",
               "Class of each row; the classes are its distinct values, ascending."}}},
            {"partial_fit",
             "Merge a batch of rows into the classes' statistics.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "A batch of rows, finite."},
              {"y", "ndarray of float64, shape (n_samples,)", "Class of each row, one of the classes."},
              {"classes", "sequence of float or None",
               "Every class, in the order of predict_proba's columns, fixed by the first batch: None\n"
               "takes the distinct values of its y, ascending. A later batch may repeat the classes\n"
               "in any order but not change them, and a y with another class is refused\n"
               "(ValueError); a class with no rows yet has probability 0."}}},
            {"predict",
             "Predict the most probable class of each row of X.",
             {gaussian_nb_X},
             {{"", "ndarray of float64, shape (n_samples,)", "The class values, as float64."}}},
            {"predict_proba",
             "The probability of every class for each row of X.",
             {gaussian_nb_X},
             {{"", "ndarray of float64, shape (n_samples, n_classes)",
               "Columns in the order of the classes; each row sums to 1."}}},
        },
    .notes =
        "Every variance gets 1e-9 times the largest column variance of all rows seen so far\n"
        "added to it, as a fit of those rows at once would; partial_fit over batches gives the\n"
        "statistics of one fit of all their rows, to rounding.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import GaussianNB\n"
        ">>> X = np.array([[0.0, 0.0], [0.0, 1.0], [1.0, 0.0],\n"
        "...               [10.0, 10.0], [10.0, 11.0], [11.0, 10.0]])\n"
        ">>> y = np.array([0.0, 0.0, 0.0, 1.0, 1.0, 1.0])\n"
        ">>> model = GaussianNB()\n"
        ">>> model.fit(X, y)\n"
        ">>> model.predict(np.array([[0.5, 0.5], [9.0, 9.0]]))\n"
        "array([0., 1.])\n"
        ">>> print(np.round(model.predict_proba(np.array([[0.5, 0.5]])), 3))\n"
        "[[1. 0.]]\n"
        ">>> model = GaussianNB()\n"
        ">>> model.partial_fit(X[:3], y[:3], classes=[0.0, 1.0])\n"
        ">>> model.partial_fit(X[3:], y[3:])\n"
        ">>> model.predict(X)\n"
        "array([0., 0., 0., 1., 1., 1.])\n",
};

}  // namespace velmoran::bind
