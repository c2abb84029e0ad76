// What help() shows of the linear models (see binding/py/doc.hpp); included by
// linear_model_bind.cpp alone.
#pragma once

#include <string>

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- shared within the family ----

inline const ArgDoc linear_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                             "Training rows; NaN marks a missing value, infinity is refused."};
// The training rows of the models that replace no missing value.
inline const ArgDoc finite_X{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, finite."};
// Targets of the regressors' fit and partial_fit. Unlike linear_X, this text allows no NaN, so
// only X's missing values are described as replaced. It is shared by the least-squares models and
// SGDRegressor, so a change here shows in each of their help pages.
inline const ArgDoc linear_y{"y", "ndarray of float64, shape (n_samples,)", "Targets, finite."};
// Labels taken by the classifiers' fit and partial_fit. csr_args_and_labels repeats this
// description for fit_sparse with the shape written as (rows,), so an edit here belongs there too.
inline const ArgDoc linear_labels{"y", "ndarray of float64, shape (n_samples,)",
                                  "Class labels as float64 values (0.0, 1.0, ...), finite."};
// Rows passed to every predict and every score method. It gives no rule on NaN, because each
// class's notes say how missing values are handled at prediction.
inline const ArgDoc query_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                            "Rows to predict, with the columns seen by fit."};
// Every return entry in this header has an empty name like this one, since it describes a result
// rather than a named argument.
inline const ArgDoc predicted_values{"", "ndarray of float64, shape (n_samples,)", "One prediction per row of X."};
// The classifiers' predict returns labels in the same float64 form that linear_labels asks of y.
inline const ArgDoc predicted_labels{"", "ndarray of float64, shape (n_samples,)",
                                     "One class label per row of X, as float64 values."};
// Used by LinearRegression, Ridge and Lasso. The SGD models describe their own fit_intercept in
// sgd_parameters as stored only, so this text does not fit them.
inline const ArgDoc fit_intercept_arg{"fit_intercept", "bool",
                                      "Learn an intercept (the data are centred first); False fits a\n"
                                      "line through the origin."};

// The five arguments of a matrix in compressed-sparse-row form (scipy.sparse.csr_matrix
// gives them as m.data, m.indices.astype(np.uint64), m.indptr.astype(np.uint64), *m.shape).
inline const std::vector<ArgDoc> csr_args{
    {"data", "ndarray of float64, shape (nnz,), contiguous", "The stored values, row after row."},
    {"indices", "ndarray of uint64, shape (nnz,), contiguous", "The column of each stored value."},
    {"indptr", "ndarray of uint64, shape (rows + 1,), contiguous",
     "Where each row starts in data; the last entry is nnz."},
    {"rows", "int", "Number of rows of the matrix."},
    {"cols", "int", "Number of columns of the matrix."},
};

// Built once during initialisation by an immediately invoked lambda. It copies csr_args, which is
// defined above it in this header and so is initialised first. Keep this definition below
// csr_args.
inline const std::vector<ArgDoc> csr_args_and_labels = [] {
    std::vector<ArgDoc> args = csr_args;
    // y goes last, after the five matrix arguments, matching the order in which fit_sparse reads
    // the CSR arguments and then y. Its text matches linear_labels, with the shape given in the
    // matrix's rows.
    args.push_back(
        {"y", "ndarray of float64, shape (rows,)", "Class labels as float64 values (0.0, 1.0, ...), finite."});
    return args;
}();

// Returns the fit and predict entries shared by the three least-squares classes, which differ only
// in the fit summary. Each call builds a new vector, so LinearRegression can append to_onnx to its
// own copy without adding it to Ridge or Lasso.
inline std::vector<MethodDoc> least_squares_method_docs(const char* fit_summary) {
    // fit has no return entry; predict has one, predicted_values.
    return {
        {"fit", fit_summary, {linear_X, linear_y}},
        {"predict", "Predict the target of each row of X: X @ coef_ + intercept_.", {query_X}, {predicted_values}},
    };
}

// Shared by the least-squares docs only. SGDRegressor and the classifiers describe coef_ in their
// own entries and their own wording.
inline const ArgDoc least_squares_coef{"coef_", "ndarray of float64, shape (n_features,) or None",
                                       "One weight per column, in y's units per unit of that column;\n"
                                       "None before fit. Each read returns a new copy."};
// Also covers fit_intercept=False, where the text says the intercept stays 0.0.
inline const ArgDoc least_squares_intercept{"intercept_", "float",
                                            "The constant term; 0.0 before fit and with fit_intercept=False."};

// This is a pointer to a string literal, so it is set by constant initialisation, before any of
// the std::string notes below concatenate it. It closes the LinearRegression, Ridge and Lasso
// notes. LogisticRegression's notes carry their own variant of this text, so an edit here may need
// repeating there.
inline const char* const column_mean_notes =
    "NaN in X marks a missing value: fit replaces it by the mean of its column's other\n"
    "training values, and predict by that stored mean. fit learns every column's mean,\n"
    "also when the training X holds no NaN. Infinity is refused. A model pickled or\n"
    "saved by a release that stored 0 for a fit without NaN keeps those zeros: fit it\n"
    "again to learn the means.\n";

// ---- LinearRegression ----

inline const std::string linear_regression_notes =
    std::string(
        "Where columns are combinations of others (a total beside its parts, a constant\n"
        "column, a full one-hot block) or there are fewer rows than coefficients (the\n"
        "intercept counts as one), the normal matrix is singular and fit gives the\n"
        "least-squares answer of least norm on the centred data, the intercept left out of\n"
        "the norm, as scikit-learn's: directions at rounding level, relative to each\n"
        "column's own scale, are left out, so X in any units gives the same predictions.\n"
        "With 2,000 rows of nine gamma(2, 100) parts and their sum the coefficients are\n"
        "1e-14 from numpy.linalg.lstsq on the centred data in units from 1e-6 to 1e6. Wide\n"
        "data are solved from the rows' n x n side: 1,499 x 1,500 in 0.8 s on one thread\n"
        "(scikit-learn's LinearRegression: 3.6 s).\n"
        "\n"
        "Columns far from zero (timestamps, positions, prices) fit as they do at zero: 100 x 4\n"
        "columns at 5.6e6 give numpy.linalg.lstsq's coefficients and residuals. Where the\n"
        "normal equations cannot hold the answer (centred singular values far below the\n"
        "largest), fit refines it from the rows or takes it from a QR factor of the centred\n"
        "rows, whose rank is cut at max(n, p) eps of the largest singular value, as lstsq's:\n"
        "columns [x1, x1 + 3e-6 e, x3] over 100,000 rows get lstsq's coefficients in 5 ms on\n"
        "one thread (scikit-learn 7 to 12 ms), 1,000,000 x 50 with a near twin column in\n"
        "0.7-1.0 s (scikit-learn 2.3-2.5 s), on a loaded machine. With fewer rows than\n"
        "columns the same holds: rows whose singular values reach 1e-7 of the largest get\n"
        "lstsq's least-norm coefficients (1,000 x 1,500 in 0.44-0.48 s on one thread,\n"
        "scikit-learn 0.39-0.42 s).\n"
        "\n") +
    column_mean_notes;

// notes points into linear_regression_notes through c_str(). That string is defined above this
// object in the same header, so it is built first, and because it is const it never changes, so
// the pointer stays valid. In the example, y = 2 x0 - x1 + 0.5 holds exactly, so the fit gives [2,
// -1] and 0.5, and the row [4, 0] predicts 2 x 4 - 0 + 0.5 = 8.5.
inline const ClassDoc linear_regression_doc{
    .summary = "Ordinary least squares: the linear fit of y on the columns of X.",
    .description =
        "fit finds the coefficients and intercept that minimise the sum of squared\n"
        "residuals; predict returns X @ coef_ + intercept_ for each row. NaN in X is\n"
        "replaced by its column's training mean.",
    .parameters = {fit_intercept_arg},
    .attributes = {least_squares_coef, least_squares_intercept},
    .methods =
        [] {
            // Starts from the shared fit and predict entries with LinearRegression's own fit
            // summary, then adds the to_onnx entry, which only this class binds.
            auto methods = least_squares_method_docs("Fit the least-squares coefficients to X and y.");
            // to_onnx takes the single argument filepath and lists no return entry.
            methods.push_back({"to_onnx",
                               "Write a placeholder file: 22 bytes of text, nothing of the model.",
                               {{"filepath", "str", "Path of the file, replaced if it exists."}}});
            return methods;
        }(),
    .notes = linear_regression_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LinearRegression\n"
        ">>> X = np.array([[0.0, 1.0], [1.0, 0.0], [2.0, 1.0], [3.0, 3.0]])\n"
        ">>> y = 2.0 * X[:, 0] - X[:, 1] + 0.5\n"
        ">>> model = LinearRegression()\n"
        ">>> model.fit(X, y)\n"
        ">>> print(np.round(model.coef_, 3), round(model.intercept_, 3))\n"
        "[ 2. -1.] 0.5\n"
        ">>> print(np.round(model.predict(np.array([[4.0, 0.0]])), 3))\n"
        "[8.5]\n",
};

// ---- Ridge ----

inline const std::string ridge_notes =
    std::string(
        "alpha penalises the squared size of the coefficients, which are in y's units per unit\n"
        "of X, so the same rows in other units are penalised differently: on scikit-learn's\n"
        "diabetes data, standardised, 30 % held out, alpha=1 reaches a held-out R^2 of 0.39,\n"
        "and with the columns times 1e-3 0.00. X times s with alpha times s**2 gives the\n"
        "predictions of X with alpha: scale the columns first (StandardScaler), or alpha along.\n"
        "\n"
        "With fewer rows than coefficients fit works from the rows' n x n side,\n"
        "w = Xc^T (Xc Xc^T + alpha I)^-1 (y - mean(y)) with Xc the columns less their means:\n"
        "scikit-learn's coefficients (1e-15 apart at 200 x 5,000) in 0.02 s and 10 MB, where\n"
        "its Ridge takes 0.02 to 0.04 s and 14 MB. alpha=0 gives LinearRegression's answer,\n"
        "and so does an alpha below the rounding of a singular normal matrix. A negative alpha\n"
        "is refused at construction, -1e-8 as any other:\n"
        "\"alpha must be a finite number of 0 or more, got -0.00000001\".\n"
        "\n") +
    column_mean_notes;

// In the example, x centred is -1.5, -0.5, 0.5, 1.5 (squares summing to 5) and y centred is -3,
// -1, 1, 3, with cross products summing to 10. The coefficient is 10 / (5 + alpha) = 10 / 10 = 1,
// half the least-squares slope of 2. The intercept is 4 - 1 x 1.5 = 2.5, as printed. notes points
// into ridge_notes, defined above, as in linear_regression_doc.
inline const ClassDoc ridge_doc{
    .summary = "Least squares with a penalty on the squared size of the coefficients.",
    .description =
        "fit minimises the sum of squared residuals plus alpha * |coef_|^2 (the intercept\n"
        "is not penalised); predict returns X @ coef_ + intercept_ for each row. A larger\n"
        "alpha pulls the coefficients towards 0.",
    .parameters =
        {
            {"alpha", "float", "Weight of the penalty on the squared coefficients; 0 is least squares."},
            fit_intercept_arg,
        },
    .attributes = {least_squares_coef, least_squares_intercept},
    .methods = least_squares_method_docs("Fit the penalised coefficients to X and y."),
    .notes = ridge_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import Ridge\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0]])\n"
        ">>> y = np.array([1.0, 3.0, 5.0, 7.0])\n"
        ">>> model = Ridge(alpha=5.0)\n"
        ">>> model.fit(X, y)\n"
        ">>> print(np.round(model.coef_, 3), round(model.intercept_, 3))\n"
        "[1.] 2.5\n",
};

// ---- Lasso ----

inline const std::string lasso_notes =
    std::string(
        "alpha penalises the summed sizes of the coefficients, which are in y's units per unit\n"
        "of X, so the same rows in other units are penalised differently: on scikit-learn's\n"
        "diabetes data, standardised, 30 % held out, alpha=1 reaches a held-out R^2 of 0.39,\n"
        "and with the columns times 1e-3 0.00. X times s with alpha times s gives the\n"
        "predictions of X with alpha: scale the columns first (StandardScaler), or alpha along.\n"
        "\n") +
    column_mean_notes;

// The example's columns have about unit variance, so the objective in the description shrinks each
// weight by about alpha and sets to 0 any weight smaller than alpha. The 3 on the first column
// becomes about 2.9, the 0.01 on the third, under alpha=0.1, becomes 0, and the unused second
// column stays 0. The parameters follow the constructor's order: alpha, fit_intercept, max_iter,
// tol.
inline const ClassDoc lasso_doc{
    .summary = "Least squares with a penalty on the summed sizes of the coefficients.",
    .description =
        "fit minimises the mean squared residual / 2 plus alpha * sum |coef_| by cyclic\n"
        "coordinate descent, which sets the coefficients of weak columns to exactly 0;\n"
        "predict returns X @ coef_ + intercept_ for each row.",
    .parameters =
        {
            {"alpha", "float",
             "Weight of the penalty on the absolute coefficients; a larger alpha\n"
             "leaves more of them at 0."},
            fit_intercept_arg,
            {"max_iter", "int", "Largest number of sweeps over the coefficients."},
            {"tol", "float",
             "fit stops after the first sweep whose largest coefficient change is\n"
             "below tol."},
        },
    .attributes = {least_squares_coef, least_squares_intercept},
    .methods = least_squares_method_docs("Fit the coefficients to X and y by coordinate descent."),
    .notes = lasso_notes.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import Lasso\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(50, 3))\n"
        ">>> y = 3.0 * X[:, 0] + 0.01 * X[:, 2]\n"
        ">>> model = Lasso(alpha=0.1)\n"
        ">>> model.fit(X, y)\n"
        ">>> print(np.round(model.coef_, 1))\n"
        "[2.9 0.  0. ]\n",
};

// ---- LogisticRegression ----

// The incremental step is kept as it is, but users must know what it shrinks.
inline const char* const logistic_regression_notes =
    "With three or more classes fit trains one binary model per class against the rest\n"
    "and predict_proba divides each row's K class probabilities by their sum; there is no\n"
    "multinomial (softmax) fit. On scikit-learn's iris data, standardised, 30 % held out\n"
    "(stratified), the held-out accuracy is 0.889 and the log loss 0.322, where\n"
    "scikit-learn's LogisticRegression, multinomial by default, reaches 0.978 and 0.162.\n"
    "\n"
    "partial_fit penalises every step with w / C, n times the w / (C * n) of fit on n rows,\n"
    "so the weights it reaches stay small whatever the number of passes: on scikit-learn's\n"
    "breast-cancer data (398 standardised training rows) fit reaches a coefficient norm of\n"
    "3.64 and 0.977 held-out accuracy, partial_fit over the same rows settles at 0.44 and\n"
    "0.94 after anywhere from 100 to 10,000 passes. For incremental fits construct the\n"
    "model with C multiplied by the number of training rows (C=398 there): 1,000 passes\n"
    "then reach 0.977 accuracy and 10,000 a norm of 3.62.\n"
    "\nC weighs the rows against a penalty on the coefficients, which are in the inverse of\n"
    "X's units, so the same rows in smaller units are held nearer 0: on the breast-cancer\n"
    "data, standardised, 30 % held out, the accuracy is 0.982 and with the columns times\n"
    "1e-3 0.632, every row of the larger class. Scale the columns first (StandardScaler).\n"
    "\nNaN in X marks a missing value: fit and partial_fit replace it by the mean of its\n"
    "column's other training values, and predict by that stored mean. fit learns every\n"
    "column's mean, also when the training X holds no NaN; partial_fit moves the stored\n"
    "means a tenth of the way towards each batch's. Infinity is refused, and so is NaN\n"
    "among the values of fit_sparse, which are taken as they are; fit_sparse stores each\n"
    "column's mean over all rows, absent entries counting as 0, for the dense predictions.\n"
    "fit and fit_sparse each replace the whole fitted model, whatever fit came before.\n"
    "The first partial_fit fixes the classes (classes, else y's labels); later calls refuse\n"
    "a label outside them and a classes argument that differs.\n"
    "A model pickled or saved by a release that stored 0 for a fit without NaN keeps\n"
    "those zeros: fit it again to learn the means.\n"
    "penalty takes \"l2\" only: any other text is refused when the model is built.\n";

// Two classes give two columns here while coef_ has one row. That is why the example prints (6, 2)
// for predict_proba(X) and (1, 1) for coef_. predict_proba_sparse's entry refers back to this
// text.
inline const ArgDoc probabilities{"", "ndarray of float64, shape (n_samples, n_classes)",
                                  "Each row's class probabilities, summing to 1; column k for the\n"
                                  "k-th smallest class (two columns for two classes)."};

// The parameters are listed in the order the constructor reads them: C, max_iter, tol, penalty.
// fit and partial_fit take linear_X because this model's notes describe NaN replacement, while
// LinearSVC and the SGD models take finite_X. notes is a plain string pointer, so no
// initialisation order is involved.
inline const ClassDoc logistic_regression_doc{
    .summary = "Logistic regression classifier with an L2 penalty.",
    .description =
        "fit learns linear class scores by L-BFGS on the summed logistic loss plus\n"
        "|w|^2 / (2C) (one binary model for two classes, one per class against the rest\n"
        "for more); predict returns the most probable class, predict_proba the\n"
        "probabilities.",
    .parameters =
        {
            {"C", "float",
             "Inverse strength of the penalty: a smaller C holds the coefficients\n"
             "nearer 0."},
            {"max_iter", "int", "Largest number of solver iterations per binary model."},
            {"tol", "float", "The solver stops once the largest entry of its gradient is below tol."},
            {"penalty", "str", "The penalty: \"l2\" is the one taken."},
        },
    .attributes =
        {
            {"coef_", "ndarray of float64, shape (1, n_features) or (n_classes, n_features), or None",
             "The weights: one row for two classes (the score of the larger class), else one row\n"
             "per class in ascending order; None before fit."},
            {"intercept_", "ndarray of float64, shape (1,) or (n_classes,), or None",
             "The bias of each row of coef_; None before fit."},
        },
    .methods =
        {
            {"fit", "Fit the model to X and y, replacing any earlier fit.", {linear_X, linear_labels}},
            {"partial_fit",
             "Take gradient steps on one batch, starting from the current weights.",
             {linear_X,
              linear_labels,
              {"classes", "sequence of float or None",
               "Every class the model will see; needed by the first call when this batch lacks\n"
               "some. None takes y's labels."}}},
            {"fit_sparse", "Fit the model to a sparse matrix in CSR form and y.", csr_args_and_labels},
            {"predict", "Predict the most probable class of each row of X.", {query_X}, {predicted_labels}},
            {"predict_sparse",
             "Predict the most probable class of each row of a sparse matrix.",
             csr_args,
             {{"", "ndarray of float64, shape (rows,)", "One class label per row."}}},
            {"predict_proba", "Class probabilities of each row of X.", {query_X}, {probabilities}},
            {"predict_proba_sparse",
             "Class probabilities of each row of a sparse matrix.",
             csr_args,
             {{"", "ndarray of float64, shape (rows, n_classes)", "As predict_proba."}}},
        },
    .notes = logistic_regression_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LogisticRegression\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0], [4.0], [5.0]])\n"
        ">>> y = np.array([0.0, 0.0, 0.0, 1.0, 1.0, 1.0])\n"
        ">>> model = LogisticRegression()\n"
        ">>> model.fit(X, y)\n"
        ">>> model.predict(np.array([[0.5], [4.5]]))\n"
        "array([0., 1.])\n"
        ">>> model.predict_proba(X).shape\n"
        "(6, 2)\n"
        ">>> model.coef_.shape\n"
        "(1, 1)\n",
};

// ---- LinearSVC ----

inline const char* const linear_svc_notes =
    "The penalty is |w|^2 / (2C) beside the mean hinge loss of the rows, so C=1 here is the\n"
    "usual C=1/n_samples: multiply the usual C by the number of rows. On 14,000 rows of 10\n"
    "unit-scale columns (30 % held out) the accuracy is 0.898 at C=1 and 0.931 at C=14000,\n"
    "the usual C=1 (scikit-learn's LinearSVC 0.932). The descent takes a fixed step of 0.01\n"
    "and stops once a step is below tol, so on columns of small values it stops after its\n"
    "first step and the bias decides: with the same columns times 0.01 every row is\n"
    "predicted as one class (0.499 against 0.921), whatever C or max_iter. Scale the columns\n"
    "to mean 0 and variance 1 first (StandardScaler: 0.894 at C=1, 0.928 at C=14000). The\n"
    "step needs C above 0.005, where the descent diverges: a smaller C is refused at\n"
    "construction, before any fit runs (a C of 0.001 took 0.2-0.8 s on 20,000 x 20 to fail).\n"
    "Below C=0.05 the fixed step would overshoot, so there the weights step by C/t at pass t\n"
    "and the bias moves to the best one for the pass's scores: the fit reaches the optimum\n"
    "of its objective and stops by tol after a few dozen passes (standardised digits at\n"
    "C=0.0055: training accuracy 0.914, scikit-learn's LinearSVC with the hinge loss at\n"
    "C/n 0.854).\n"
    "\n"
    "On unbalanced classes it stays near the answer that every row is of the larger class:\n"
    "on 8,400 rows of 10 unit-scale columns with 1 positive in 21 (30 % held out) it finds\n"
    "none of the 138 held-out positives (accuracy 0.945, the share of negatives) at C=1 and\n"
    "at C=5880, where scikit-learn's LinearSVC finds 72 (0.970); with 60 classes, one\n"
    "against the rest, on 12,000 rows of 20 columns it scores 0.872 against 0.934. This\n"
    "module's LogisticRegression finds 77 of the 138 (0.969) and scores 0.934 on the 60\n"
    "classes: use it there. Repeating each positive row 20 times finds 122 of the 138, at\n"
    "accuracy 0.921.\n"
    "\n"
    "On wide data the fixed step is slow, or stalls. On dense word counts of 4,000\n"
    "documents x 1,000 terms every one of the 1,000 passes runs: 1.6 s against 0.04 s for\n"
    "scikit-learn's LinearSVC (accuracy 0.957 against 0.980). On 100,000 sparse rows of\n"
    "20,000 columns with 30 entries each, every step is below tol from the start, so the\n"
    "descent stops after its first step and predicts nearly every row as one class; with\n"
    "tol=0 it runs all 1,000 passes (6 s) and still does: accuracy 0.50 at any C and tol,\n"
    "where scikit-learn's LinearSVC reaches 0.91. This module's LogisticRegression is the\n"
    "one to use there: 0.980 in 0.13 s on the word counts, and fit_sparse reaches 0.91 in\n"
    "1.0 s on the sparse rows.\n";

// The example's two groups lie on opposite sides of x0 + x1 = 0, so [-3, -3] and [3, 3] fall in
// classes 0 and 1. classes_ prints as a list of floats, [0.0, 1.0], matching its declared type.
// fit takes finite_X, since these notes describe no NaN replacement.
inline const ClassDoc linear_svc_doc{
    .summary = "Linear support vector classifier trained by subgradient descent.",
    .description =
        "fit minimises the mean hinge loss plus |w|^2 / (2C) by full-batch descent with\n"
        "a fixed step (one binary model for two classes, one per class against the rest\n"
        "for more); predict returns the class of the largest score.",
    .parameters =
        {
            {"C", "float", "Weight of the rows against the penalty; see Notes for its scale."},
            {"max_iter", "int", "Largest number of descent passes per binary model."},
            {"tol", "float", "The descent stops after a pass whose largest step is below tol."},
        },
    .attributes =
        {
            {"coef_", "ndarray of float64, shape (1, n_features) or (n_classes, n_features), or None",
             "The weights: one row for two classes (the score of the larger class), else one row\n"
             "per class; None before fit."},
            {"intercept_", "ndarray of float64, shape (1,) or (n_classes,), or None",
             "The bias of each row of coef_; None before fit."},
            {"classes_", "list of float or None", "The distinct labels of y, ascending; None before fit."},
        },
    .methods =
        {
            {"fit", "Fit the model to X and y, replacing any earlier fit.", {finite_X, linear_labels}},
            {"predict", "Predict the class of each row of X.", {query_X}, {predicted_labels}},
            {"fit_sparse", "Fit the model to a sparse matrix in CSR form and y.", csr_args_and_labels},
            {"predict_sparse",
             "Predict the class of each row of a sparse matrix.",
             csr_args,
             {{"", "ndarray of float64, shape (rows,)", "One class label per row."}}},
        },
    .notes = linear_svc_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LinearSVC\n"
        ">>> X = np.array([[-2.0, -1.0], [-1.0, -2.0], [1.0, 2.0], [2.0, 1.0]])\n"
        ">>> y = np.array([0.0, 0.0, 1.0, 1.0])\n"
        ">>> model = LinearSVC(C=100.0)\n"
        ">>> model.fit(X, y)\n"
        ">>> model.classes_\n"
        "[0.0, 1.0]\n"
        ">>> model.predict(np.array([[-3.0, -3.0], [3.0, 3.0]]))\n"
        "array([0., 1.])\n",
};

// ---- shared by SGDClassifier and SGDRegressor ----

// What set_params takes, below each model's own text.
inline const char* const sgd_set_params_notes =
    "\nset_params takes a dict of numbers for alpha, l1_ratio, learning_rate, max_iter and\n"
    "tol; loss, penalty and fit_intercept are taken there and change nothing (fit_intercept\n"
    "as a bool, or as 1 or 0, the numbers a search passes for True and False). Any other\n"
    "key is refused with ValueError naming it, so a misspelt setting in a search grid\n"
    "fails instead of running identical candidates; a refused item leaves every setting\n"
    "as it was, also those of the items before it.\n";

// A single entry shared by both SGD classes. Its text points to the Notes, where
// sgd_set_params_notes is appended to each class's own notes by sgd_regressor_help and
// sgd_classifier_help.
inline const MethodDoc sgd_set_params{
    "set_params",
    "Change the settings from a dict, as a parameter search does.",
    {{"params", "dict of str to float", "Setting names and their new values (see the class's Notes)."}}};

// Builds the eight constructor parameters in the order sgd_init reads them: loss, penalty, alpha,
// l1_ratio, fit_intercept, max_iter, tol, learning_rate. Only the loss text and the passes text
// differ between the two models. The passes text is used for both max_iter and tol.
inline std::vector<ArgDoc> sgd_parameters(const char* loss, const char* passes) {
    return {
        {"loss", "str", loss},
        {"penalty", "str", "Stored only: the penalty is always the weight decay of alpha."},
        {"alpha", "float", "Each row shrinks every weight by the factor 1 - alpha."},
        {"l1_ratio", "float", "Stored only."},
        {"fit_intercept", "bool", "Stored only: the intercept is always learned."},
        {"max_iter", "int", passes},
        {"tol", "float", passes},
        {"learning_rate", "float", "The constant step of every update, in X's units."},
    };
}

// ---- SGDRegressor ----

inline const char* const sgd_regressor_notes =
    "A linear regression on the squared error, trained one row at a time with the constant\n"
    "step learning_rate (no schedule, no averaging). Each row moves the bias and weights\n"
    "against its error and shrinks every weight by the factor 1 - alpha, not scaled by the\n"
    "step; the bias is never shrunk. loss, penalty, l1_ratio and fit_intercept are stored\n"
    "only: the loss is always the squared error and the intercept is always learned.\n"
    "\n"
    "fit starts from zero weights and makes whole passes over the rows, at most max_iter.\n"
    "It stops after a pass, from the second on, whose mean squared error is below tol, or\n"
    "once 5 passes in a row have each brought that mean less than tol below the best\n"
    "before them (the 5 is fixed: there is no n_iter_no_change parameter); with a negative\n"
    "tol only 5 passes in a row that each worsen the mean by more than -tol end it early,\n"
    "so fit makes max_iter passes on data it learns. On a noisy\n"
    "target the mean never falls below tol and the second rule ends the fit: on 1,000,000\n"
    "rows of 50 columns it stops after 7 passes, in 0.7 s, at a held-out R^2 of 0.995\n"
    "(scikit-learn's SGDRegressor: 7 passes, 3.1 s, 0.994).\n"
    "partial_fit makes one pass from the current weights; predict gives the linear score;\n"
    "score gives R^2. A step too large for the rows overshoots each row it fits and the\n"
    "error grows geometrically: weights that overflow, or whose mean squared error on the\n"
    "rows grew past 1e4 times both the error they started from and the targets' mean\n"
    "square, are refused by fit and partial_fit alike, naming learning_rate (on unit-scale\n"
    "rows of 20 columns, 0.05 fits; 0.1 takes the error from 19 to 1.7e9 in one pass), and a\n"
    "refused fit or partial_fit keeps the weights it had.\n"
    "\n"
    "Rows are taken in the order given, never shuffled, so rows in any order that follows\n"
    "the target pull the weights along it: on 100,000 rows of 10 columns sorted by their\n"
    "target, the held-out R^2 is -5.52, against 0.69 for the same rows shuffled\n"
    "(scikit-learn's SGDRegressor, which shuffles, 0.69; LinearRegression 0.705). Shuffle\n"
    "the rows first: p = np.random.default_rng(0).permutation(len(X)); then fit X[p], y[p].\n"
    "\n"
    "The constant step is in X's units: on scikit-learn's diabetes data, standardised, 30 %\n"
    "held out, the R^2 is 0.37, and with the columns times 1e-3 0.00, the weights barely\n"
    "moved. Scale the columns to unit variance first (StandardScaler).\n";

// The regressor's notes end with a newline and sgd_set_params_notes starts with one, so a blank
// line separates the two parts. This string is defined above sgd_regressor_doc, which takes its
// c_str(), so it is built first.
inline const std::string sgd_regressor_help = std::string(sgd_regressor_notes) + sgd_set_params_notes;

// The example has no noise: y = X @ [1, -2] + 0.5 over 200 rows. With learning_rate 0.01 the
// weights print, rounded, as [1, -2] and 0.5, and score exceeds 0.99. Unlike the classifier's,
// this partial_fit entry has no classes argument.
inline const ClassDoc sgd_regressor_doc{
    .summary = "Linear regression trained by stochastic gradient descent, one row at a time.",
    .description =
        "fit makes passes over the rows in their order from zero weights, each row\n"
        "stepping the weights against its squared error; partial_fit makes one more pass;\n"
        "predict returns X @ coef_ + intercept_.",
    .parameters = sgd_parameters("Stored only: the loss is always the squared error.",
                                 "fit makes at most max_iter passes and stops earlier by tol (see Notes)."),
    .attributes =
        {
            {"coef_", "ndarray of float64, shape (n_features,) or None", "The weights; None before fit."},
            {"intercept_", "float or None", "The bias; None before fit."},
        },
    .methods =
        {
            {"fit", "Fit the model to X and y, starting from zero weights.", {finite_X, linear_y}},
            {"predict", "Predict the target of each row of X.", {query_X}, {predicted_values}},
            {"score",
             "The coefficient of determination R^2 of the predictions of X against y.",
             {query_X, {"y", "ndarray of float64, shape (n_samples,)", "True targets."}},
             {{"", "float", "1.0 for perfect predictions; 0 or less for none better than the mean."}}},
            sgd_set_params,
            {"partial_fit",
             "Make one pass over X and y from the current weights.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows of this batch, finite."}, linear_y}},
        },
    .notes = sgd_regressor_help.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SGDRegressor\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(200, 2))\n"
        ">>> y = X @ np.array([1.0, -2.0]) + 0.5\n"
        ">>> model = SGDRegressor(learning_rate=0.01)\n"
        ">>> model.fit(X, y)\n"
        ">>> print(np.round(model.coef_, 1), round(model.intercept_, 1))\n"
        "[ 1. -2.] 0.5\n"
        ">>> model.score(X, y) > 0.99\n"
        "True\n",
};

// ---- SGDClassifier ----

inline const char* const sgd_classifier_notes =
    "Always the logistic loss, one-vs-rest, in one pass over the rows at the constant step\n"
    "learning_rate: loss, penalty, l1_ratio, fit_intercept, max_iter and tol are stored only,\n"
    "and fit makes one pass whatever max_iter says. Each further partial_fit makes one more\n"
    "pass: on scikit-learn's digits data, standardised, 30 % held out, the accuracy is 0.928\n"
    "after fit and 0.954 after 19 more passes (scikit-learn's SGDClassifier 0.926, this\n"
    "module's LogisticRegression 0.961). A first partial_fit without classes fixes the\n"
    "classes to [0, 1] and refuses other labels, which would never be a positive target\n"
    "(breast-cancer labels 1 and 2 would score 0.368, against 0.953 with classes=[1, 2]).\n"
    "Pass classes to the first partial_fit, or call fit first. Later calls keep those\n"
    "classes: a label outside them, or a classes argument that differs, is refused.\n"
    "\n"
    "The constant step is in X's units: on the breast-cancer data, standardised, 30 % held\n"
    "out, the accuracy is 0.953, and with the columns times 1e-3 0.632, every row of the\n"
    "larger class. Scale the columns to unit variance first (StandardScaler).\n"
    "\n"
    "Each row shrinks every weight by the factor 1 - alpha, not scaled by the step, so alpha\n"
    "weighs far more than the usual alpha of the same value: on the digits data,\n"
    "standardised, one pass, alpha=1e-2 gives 0.790 against scikit-learn's 0.915, and\n"
    "alpha=1e-1 0.549 against 0.900. Keep alpha near the default 1e-4, or below it.\n";

// Built like sgd_regressor_help: the classifier's notes, a blank line, then the set_params text.
inline const std::string sgd_classifier_help = std::string(sgd_classifier_notes) + sgd_set_params_notes;

// The example permutes the rows before fit because its first 50 rows are all class 0 and the
// description says fit goes through the rows in their order. Two classes give two coef_ rows here,
// one per class, where LogisticRegression gives one. The partial_fit entry lists classes after the
// labels.
inline const ClassDoc sgd_classifier_doc{
    .summary = "Logistic-loss linear classifier trained by stochastic gradient descent.",
    .description =
        "fit makes one pass over the rows in their order, each row stepping one binary\n"
        "logistic model per class against the rest (two for two classes); partial_fit\n"
        "makes one more pass; predict returns the class of the largest score.",
    .parameters =
        sgd_parameters("Stored only: the loss is always the logistic loss.", "Stored only: fit makes one pass."),
    .attributes =
        {
            {"coef_", "ndarray of float64, shape (n_classes, n_features) or None",
             "The weights of each class against the rest, in the order of classes_ (two rows for\n"
             "two classes); None before fit."},
            {"intercept_", "ndarray of float64, shape (n_classes,) or None",
             "The bias of each row of coef_; None before fit."},
            {"classes_", "list of float or None", "The classes, ascending; None before fit."},
        },
    .methods =
        {
            {"fit", "Fit the model to X and y in one pass, replacing any earlier fit.", {finite_X, linear_labels}},
            {"predict", "Predict the class of each row of X.", {query_X}, {predicted_labels}},
            {"score",
             "The share of rows of X whose predicted class equals y.",
             {query_X, {"y", "ndarray of float64, shape (n_samples,)", "True class labels."}},
             {{"", "float", "The accuracy, in [0, 1]."}}},
            sgd_set_params,
            {"partial_fit",
             "Make one pass over X and y from the current weights.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Rows of this batch, finite."},
              linear_labels,
              {"classes", "sequence of float or None",
               "Every class the model will see; give it to the first call (see Notes)."}}},
        },
    .notes = sgd_classifier_help.c_str(),
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SGDClassifier\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = np.vstack([rng.normal(-2.0, 1.0, (50, 2)), rng.normal(2.0, 1.0, (50, 2))])\n"
        ">>> y = np.repeat([0.0, 1.0], 50)\n"
        ">>> p = rng.permutation(100)\n"
        ">>> model = SGDClassifier(learning_rate=0.1)\n"
        ">>> model.fit(X[p], y[p])\n"
        ">>> model.classes_\n"
        "[0.0, 1.0]\n"
        ">>> model.predict(np.array([[-2.0, -2.0], [2.0, 2.0]]))\n"
        "array([0., 1.])\n"
        ">>> model.score(X, y) > 0.95\n"
        "True\n",
};

}  // namespace velmoran::bind
