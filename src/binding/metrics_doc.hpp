// What help() shows of the metric functions (see binding/py/doc.hpp); included
// by metrics_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::FunctionDoc;

// Argument texts shared by several metrics: the labels pair for the classification scores, the
// values pair for the regression errors.
inline const ArgDoc labels_true{"y_true", "ndarray of float64, shape (n_samples,)", "True class labels."};
inline const ArgDoc labels_pred{"y_pred", "ndarray of float64, shape (n_samples,)",
                                "Predicted class labels, as many as y_true."};
// Paired with values_pred for mean_squared_error, r2_score and mean_absolute_percentage_error.
inline const ArgDoc values_true{"y_true", "ndarray of float64, shape (n_samples,)", "True target values."};
inline const ArgDoc values_pred{"y_pred", "ndarray of float64, shape (n_samples,)",
                                "Predicted values, as many as y_true."};

// ---- accuracy_score ----

inline const FunctionDoc accuracy_score_doc{
    .summary = "Fraction of the predicted labels that equal the true ones.",
    .description =
        "A prediction matches when it lies within the float64 machine epsilon (2.2e-16)\n"
        "of its true label. NaN and infinite labels never match. Arrays of other dtypes\n"
        "and lists are refused with TypeError: pass y.astype(np.float64).",
    .parameters = {labels_true, labels_pred},
    .returns = {{"", "float", "In [0, 1]; 1 when every label matches."}},
    .notes = "Empty arrays and arrays of different lengths raise ValueError.",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import accuracy_score\n"
        ">>> accuracy_score(np.array([0.0, 1.0, 1.0, 2.0]), np.array([0.0, 1.0, 2.0, 2.0]))\n"
        "0.75\n",
};

// ---- precision_score, recall_score, f1_score ----

inline const ArgDoc average_arg{
    "average", "{\"binary\", \"macro\", \"weighted\"}",
    "\"binary\": the score of the positive class, the larger of y_true's (at most two)\n"
    "classes; \"macro\": the mean of the per-class scores over the classes of y_true;\n"
    "\"weighted\": their mean weighted by each class's count in y_true. Another text raises\n"
    "ValueError, as does \"binary\" for a y_true of more than two classes."};

inline constexpr const char* averaged_score_notes =
    "The classes are those of y_true only (labels within 2.2e-16 of each other are one\n"
    "class): wrong predictions of a class absent from y_true lower the recall of the true\n"
    "class but add no class of their own to the average. So on the digits without class 9,\n"
    "with 14 rows predicted 9, macro F1 is 0.935 where scikit-learn, which averages over\n"
    "the classes of both arrays, gives 0.841. A class with no predicted (or no true) rows\n"
    "scores 0. Empty arrays and arrays of different lengths raise ValueError.";

// Builds the help text for precision, recall and f1, which share their arguments, return range and
// notes and differ only in the three texts given.
inline FunctionDoc averaged_score_doc(const char* summary, const char* description, const char* examples) {
    return {
        .summary = summary,
        .description = description,
        .parameters = {labels_true, labels_pred, average_arg},
        .returns = {{"", "float", "In [0, 1]."}},
        .notes = averaged_score_notes,
        .examples = examples,
    };
}

// In the binary example the positive class is 1, predicted at rows 1 and 3, of which only row 3 is
// truly 1, giving 1/2 = 0.5. In the macro example, class 0 is predicted at row 0 only (precision
// 1) and class 1 at rows 2 and 3, both true (precision 1), so the mean is 1.0. The stray
// prediction 2 adds no class because 2 is absent from y_true.
inline const FunctionDoc precision_score_doc = averaged_score_doc(
    "Precision: the fraction of the rows predicted as a class that truly are of it.",
    "tp / (tp + fp) for each class, averaged as `average` says.",
    ">>> import numpy as np\n"
    ">>> from velmoran._core import precision_score\n"
    ">>> y_true = np.array([0.0, 0.0, 1.0, 1.0])\n"
    ">>> precision_score(y_true, np.array([0.0, 1.0, 0.0, 1.0]))\n"
    "0.5\n"
    ">>> precision_score(y_true, np.array([0.0, 2.0, 1.0, 1.0]), average=\"macro\")  # class 2 is not in y_true\n"
    "1.0\n");

// In the macro example, class 0's rows 0 and 1 have only row 0 predicted as 0, for a recall of
// 0.5. Class 1's rows 2 and 3 are both predicted as 1, for a recall of 1. The mean is 0.75.
inline const FunctionDoc recall_score_doc =
    averaged_score_doc("Recall: the fraction of the rows of a class that are predicted as it.",
                       "tp / (tp + fn) for each class, averaged as `average` says.",
                       ">>> import numpy as np\n"
                       ">>> from velmoran._core import recall_score\n"
                       ">>> y_true = np.array([0.0, 0.0, 1.0, 1.0])\n"
                       ">>> recall_score(y_true, np.array([0.0, 2.0, 1.0, 1.0]), average=\"macro\")\n"
                       "0.75\n");

// Weighted example: class 0 has p = r = 1 and F1 1, with count 1. Class 1 has p = 0.5 and r = 1,
// so F1 = 0.6667, with count 1. Class 2 has p = 1 and r = 0.5, so F1 = 0.6667, with count 2. The
// weighted mean is (1 + 0.6667 + 2 * 0.6667) / 4 = 0.75. Macro example: class 0 has p = 1 and r =
// 0.5, so F1 = 0.6667, and class 1 has F1 1, giving 0.8333.
inline const FunctionDoc f1_score_doc = averaged_score_doc(
    "F1 score: the harmonic mean of precision and recall.",
    "2 p r / (p + r) for each class (0 where p + r is 0), averaged as `average` says.",
    ">>> import numpy as np\n"
    ">>> from velmoran._core import f1_score\n"
    ">>> y_true = np.array([0.0, 1.0, 2.0, 2.0])\n"
    ">>> f1_score(y_true, np.array([0.0, 1.0, 2.0, 1.0]), average=\"weighted\")\n"
    "0.75\n"
    ">>> round(f1_score(np.array([0.0, 0.0, 1.0, 1.0]), np.array([0.0, 2.0, 1.0, 1.0]), average=\"macro\"), 4)\n"
    "0.8333\n");

// ---- roc_auc_score ----

inline const FunctionDoc roc_auc_score_doc{
    .summary = "Area under the ROC curve of scores against binary labels.",
    .description =
        "The probability that a positive row scores above a negative one, ties counting one\n"
        "half. The positive label is 1: every other value of y_true (0, -1, 2, ...) is a\n"
        "negative row.",
    .parameters =
        {
            {"y_true", "ndarray of float64, shape (n_samples,)",
             "Labels; 1 (within 2.2e-16) is positive, anything else negative."},
            {"y_score", "ndarray of float64, shape (n_samples,)",
             "Scores, higher for the positive class (probabilities or decision values); scores\n"
             "within 2.2e-16 of each other are tied."},
        },
    .returns = {{"", "float", "In [0, 1]; 0.5 for scores that do not separate the classes."}},
    .notes =
        "y_true with labels in {-1, 1} works, but labels {1, 2} make 2 the negative class:\n"
        "map them first. A y_true without a positive or without a negative row raises\n"
        "ValueError \"ROC AUC requires both positive and negative samples\".",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import roc_auc_score\n"
        ">>> roc_auc_score(np.array([0.0, 0.0, 1.0, 1.0]), np.array([0.1, 0.4, 0.35, 0.8]))\n"
        "0.75\n",
};

// ---- the regression errors ----

inline const FunctionDoc mean_squared_error_doc{
    .summary = "Mean of the squared differences between true and predicted values.",
    .description =
        "sum((y_true - y_pred) ** 2) / n_samples; NaN and infinite values go through the\n"
        "arithmetic.",
    .parameters = {values_true, values_pred},
    .returns = {{"", "float", "At least 0; 0 for a perfect prediction."}},
    .notes = "Empty arrays and arrays of different lengths raise ValueError.",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import mean_squared_error\n"
        ">>> mean_squared_error(np.array([3.0, -0.5, 2.0, 7.0]), np.array([2.5, 0.0, 2.0, 8.0]))\n"
        "0.375\n",
};

// The worked example: the residual sum of squares is 0.25 + 0.25 + 0 + 1 = 1.5. y_true's mean is
// 2.875 and its sum of squared deviations is 29.1875, so the score is 1 - 1.5 / 29.1875 = 0.9486.
// The notes point out that a constant y_true gives 0.0, unlike scikit-learn.
inline const FunctionDoc r2_score_doc{
    .summary = "Coefficient of determination: the share of y_true's variance the prediction explains.",
    .description =
        "1 - sum((y_true - y_pred) ** 2) / sum((y_true - mean(y_true)) ** 2): 1 for a perfect\n"
        "prediction, 0 for predicting the mean, negative for worse.",
    .parameters = {values_true, values_pred},
    .returns = {{"", "float", "At most 1."}},
    .notes =
        "A constant y_true (no variance) gives 0.0 whatever the prediction, a perfect one\n"
        "included (scikit-learn gives 1.0 for a perfect prediction there). Fewer than two\n"
        "rows raise ValueError, as do arrays of different lengths.",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import r2_score\n"
        ">>> round(r2_score(np.array([3.0, -0.5, 2.0, 7.0]), np.array([2.5, 0.0, 2.0, 8.0])), 4)\n"
        "0.9486\n"
        ">>> r2_score(np.array([2.0, 2.0]), np.array([2.0, 2.0]))  # constant y_true\n"
        "0.0\n",
};

// The example is (-log 0.9 - log 0.9 - log 0.8) / 3 = (0.1054 + 0.1054 + 0.2231) / 3 = 0.1446. The
// notes' -0.40 comes from the -1 label: -(-1 * log 0.2 + 2 * log 0.8) = -1.163. Averaged with -log
// 0.7 = 0.357, that gives -0.403.
inline const FunctionDoc log_loss_doc{
    .summary = "Logistic loss (cross-entropy) of predicted probabilities of the class 1.",
    .description =
        "The mean of -log(p) over the rows labelled 1 and -log(1 - p) over those labelled 0,\n"
        "p clipped to [1e-15, 1 - 1e-15]. Lower is better; 0.693 is a constant 0.5.",
    .parameters =
        {
            {"y_true", "ndarray of float64, shape (n_samples,)", "Labels 0 and 1."},
            {"y_pred", "ndarray of float64, shape (n_samples,)",
             "Predicted probabilities of the class 1, as many as y_true."},
        },
    .returns = {{"", "float", "At least 0 for labels 0 and 1."}},
    .notes =
        "A label other than 0 and 1 (within 2.2e-16) enters the general form\n"
        "-(t log(p) + (1 - t) log(1 - p)), so labels in {-1, 1} give a negative loss\n"
        "(y_true [-1, 1], y_pred [0.2, 0.7]: -0.40). Map the classes to 0 and 1 first,\n"
        "e.g. (y == 1).astype(np.float64). Empty arrays and arrays of different lengths\n"
        "raise ValueError.",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import log_loss\n"
        ">>> round(log_loss(np.array([0.0, 1.0, 1.0]), np.array([0.1, 0.9, 0.8])), 4)\n"
        "0.1446\n",
};

// The example averages 0.5 / 1, 0 / 2 and 1 / 4, which is 0.75 / 3 = 0.25. The notes' figure comes
// from dividing 0.001 by 2.2e-16, about 4.5e12, and averaging that over two rows to get 2.25e12.
inline const FunctionDoc mean_absolute_percentage_error_doc{
    .summary = "Mean of the absolute errors relative to the true values.",
    .description = "mean(|y_true - y_pred| / |y_true|): 0.25 is an error of 25 % on average.",
    .parameters = {values_true, values_pred},
    .returns = {{"", "float", "At least 0; a fraction, not a percentage."}},
    .notes =
        "A true value below 2.2e-16 in magnitude (a 0) is divided by 2.2e-16 instead, so a\n"
        "row with true value 0 and any error dominates the mean (y_true [0, 1], y_pred\n"
        "[0.001, 1]: 2.25e12). Leave such rows out, or use mean_squared_error. Empty arrays\n"
        "and arrays of different lengths raise ValueError.",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import mean_absolute_percentage_error\n"
        ">>> mean_absolute_percentage_error(np.array([1.0, 2.0, 4.0]), np.array([1.5, 2.0, 3.0]))\n"
        "0.25\n",
};

// ---- pairwise_distances ----

inline const FunctionDoc pairwise_distances_doc{
    .summary = "Distances between every row of x and every row of y.",
    .description =
        "The matrix whose entry (i, j) is the distance from x[i] to y[j] under `metric`,\n"
        "computed in parallel over the rows of x.",
    .parameters =
        {
            {"x", "ndarray of float64, shape (n_x, n_features)", "Rows, C or Fortran order."},
            {"y", "ndarray of float64, shape (n_y, n_features)", "Rows with as many columns as x."},
            {"metric", "{\"manhattan\", \"cosine\", \"haversine\"}",
             "\"manhattan\": the sum of absolute differences; \"cosine\": 1 - the cosine of the\n"
             "angle (1 for a zero row); \"haversine\": the great-circle angle in radians between\n"
             "(latitude, longitude) rows in radians (exactly 2 columns). Another text raises\n"
             "ValueError."},
        },
    .returns = {{"", "ndarray of float64, shape (n_x, n_y)", "The distances."}},
    .notes =
        "Column counts that differ raise ValueError \"Number of features must match\".\n"
        "There is no euclidean metric: use KNeighbors*'s searches or compute it with NumPy.",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import pairwise_distances\n"
        ">>> x = np.array([[0.0, 0.0], [1.0, 1.0]])\n"
        ">>> pairwise_distances(x, np.array([[1.0, 0.0]]), \"manhattan\")\n"
        "array([[1.],\n"
        "       [1.]])\n"
        ">>> y = np.array([[1.0, 0.0]])\n"
        ">>> print(np.round(pairwise_distances(np.array([[1.0, 0.0], [1.0, 1.0]]), y, \"cosine\"), 4))\n"
        "[[0.    ]\n"
        " [0.2929]]\n",
};

}  // namespace velmoran::bind
