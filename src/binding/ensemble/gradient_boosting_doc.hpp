// What help() shows of gradient boosting and histogram gradient boosting (see
// binding/py/doc.hpp); included by gradient_boosting_bind.cpp alone.
#pragma once

#include <string>

#include "binding/py/doc.hpp"
#include "binding/tree_bind.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- what the four models share ----

inline const std::vector<ArgDoc> boosting_parameter_docs{
    {"n_estimators", "int", "Number of stages: regression trees fitted one after another."},
    {"learning_rate", "float", "Factor on each stage tree's prediction before it is added to the score."},
    {"max_depth", "int or None",
     "Depth limit of every stage tree (the root has depth 0); None grows each stage\n"
     "until its leaves are pure, which overfits: set a limit such as 3 (see Notes)."},
    {"random_state", "int or None",
     "Stored with the model. The stage trees examine every column at each node, so the\n"
     "fit draws nothing at random and the seed does not change the result."},
};

// The input entry shared by predict and predict_proba in all four models.
inline const ArgDoc boosting_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                               "Rows to predict, with the columns seen by fit."};
// The single argument of compile in all four models. The text states that only "c" is accepted and
// any other text raises ValueError.
inline const ArgDoc boosting_language{"language", "str", "\"c\", the only language; any other text raises ValueError."};
// Used by both classifiers' fit. The larger of the two labels is the positive class: it is
// classes_[1], the label predict returns at a probability of 0.5 or more, and column 1 of
// predict_proba.
inline const ArgDoc boosting_labels{
    "y", "ndarray of float64, shape (n_samples,)",
    "Class labels: exactly two distinct finite values; the larger is the positive class."};
// Used by both regressors' fit in place of boosting_labels.
inline const ArgDoc boosting_targets{"y", "ndarray of float64, shape (n_samples,)", "Targets, finite."};

// Builds the fit entry from the row description and the y entry. categorical is true only for the
// two plain models, so only their help() lists categorical_features. With categorical false, the
// entry lists just X and y.
inline MethodDoc boosting_fit_doc(const char* X_meaning, const ArgDoc& y, bool categorical) {
    // parameters starts as X then y, so the push_back below puts categorical_features third.
    MethodDoc fit{"fit",
                  "Fit n_estimators stages to X and y, replacing any earlier fit.",
                  {{"X", "ndarray of float64, shape (n_samples, n_features)", X_meaning}, y}};
    if (categorical)
        fit.parameters.push_back({"categorical_features", "sequence of int, sequence of bool or None",
                                  "Columns the stage trees split as categories (a node sends a set of their\n"
                                  "values left) instead of by a threshold: their numbers, each once, or a mask\n"
                                  "of one bool per column of X (True: categorical). None: every column is\n"
                                  "numeric."});
    return fit;
}

// fit is taken by value and moved into the first slot, so the temporary from boosting_fit_doc is
// not copied again. classifier picks predict's wording and decides whether predict_proba is added.
// The resulting order in help() is fit, predict, compile, then predict_proba for the classifiers
// only.
inline std::vector<MethodDoc> boosting_method_docs(MethodDoc fit, bool classifier) {
    std::vector<MethodDoc> methods{
        std::move(fit),
        classifier
            ? MethodDoc{"predict",
                        "Predict a label for each row: classes_[1] where its probability is at least 0.5.",
                        {boosting_X},
                        {{"", "ndarray of float64, shape (n_samples,)", "One of the two training labels per row."}}}
            : MethodDoc{"predict",
                        "Predict a value for each row: the starting mean plus every stage's scaled prediction.",
                        {boosting_X},
                        {{"", "ndarray of float64, shape (n_samples,)", "The predictions."}}},
        {"compile",
         "The model as C source text: one function per stage and a predict (see Notes).",
         {boosting_language},
         {{"", "str", "C source text."}}},
    };
    // Appended after compile, mirroring the bindings, where only the two classifiers expose
    // predict_proba.
    if (classifier)
        methods.push_back({"predict_proba",
                           "Probabilities of the two classes: the logistic function of each row's score.",
                           {boosting_X},
                           {{"", "ndarray of float64, shape (n_samples, 2)",
                             "Column 0 for the smaller label, column 1 for the larger; rows sum to 1."}}});
    return methods;
}

// ---- the existing help text, kept in Notes ----

// The defaults are kept, but users must know what they cost.
inline constexpr const char* boosting_depth_notes =
    "Set a depth limit such as max_depth=3. With the default, None, every stage tree\n"
    "grows until its leaves are pure, so each stage memorises the training rows and the\n"
    "model does poorly on new ones: on scikit-learn's diabetes data, a fifth held out,\n"
    "the regressors score R^2 0.07-0.08 with the default and 0.44-0.45 with max_depth=3,\n"
    "on par with scikit-learn's gradient boosting at its own defaults.\n";

// Every fragment after boosting_depth_notes begins with "\n". Joined after a fragment that ends in
// a newline, that leaves a blank line between paragraphs. The depth fragment has no leading
// newline because it always comes first. This fragment goes into the two classifiers' notes only.
inline constexpr const char* boosting_slow_leaves_notes =
    "\nA leaf holds the mean residual y - p of its rows, not a Newton step, so each stage\n"
    "moves the log-odds far less than scikit-learn's classifiers do and the model learns\n"
    "slowly: on make_classification data (4,000 rows, 20 columns, a quarter held out)\n"
    "with max_depth=3, accuracy is 0.912 at learning_rate=0.1 against scikit-learn's\n"
    "0.939-0.949 at its defaults. A larger learning_rate closes most of the gap:\n"
    "learning_rate=1.0 gives 0.938-0.939.\n";

// Used by the two histogram models only. The count of 255 bins also appears in both histogram
// descriptions, so a change to it must be made in all three texts.
inline constexpr const char* boosting_equal_width_bins_notes =
    "\nEach column is cut into 255 bins of equal width between its smallest and largest\n"
    "training value, so one outlier or a skewed column puts nearly all rows in a few\n"
    "bins: on make_friedman1 data (4,000 rows, a quarter held out, max_depth=3) the\n"
    "regressor's R^2 falls from 0.954 to 0.581 when one training cell is set to 1e4; on\n"
    "make_classification data (4,000 rows, 20 columns, learning_rate=1.0) the\n"
    "classifier's accuracy falls from 0.939 to 0.502 when one row holds 1e4 in every\n"
    "column. Clip such columns (to their 99.9th percentile: R^2 0.957) or transform\n"
    "skewed ones (a logarithm) before fitting.\n";

// The classifiers' one-vs-rest accuracy on iris, in the text below.
inline std::string boosting_binary_only_notes(const char* accuracy) {
    // std::string wraps the first literal so that + appends accuracy, since adding two const char*
    // values does not compile. The plain classifier passes "0.927" and the histogram one passes
    // "0.933".
    return std::string(
               "\nIt learns two classes only: y with any other number of distinct labels is refused\n"
               "with ValueError (on the iris data's 3 species, fit raises at once). For more classes\n"
               "fit one model per class on (y == c) and predict the class whose model gives the\n"
               "largest predict_proba(X)[:, 1]: on iris with max_depth=3 that reaches ") +
           accuracy +
           " accuracy\n"
           "(5-fold cross-validated; scikit-learn's GradientBoostingClassifier 0.933).\n";
}

// Used by the plain models only, which take NaN as missing and accept infinities.
inline constexpr const char* boosting_missing_values_notes =
    "\nNaN in X marks a missing value that each stage tree sends down the side that suits\n"
    "it best. Infinite values are taken as they are: +infinity lies above every number\n"
    "and -infinity below, and a split beside one falls at a finite threshold.\n";

// Used by the histogram models in place of boosting_missing_values_notes, because binning handles
// NaN and infinity differently.
inline constexpr const char* boosting_missing_bin_notes =
    "\nNaN in X falls into the first bin, with its column's smallest value. Infinity is\n"
    "refused at fit; at predict +infinity falls into the last bin and -infinity into the\n"
    "first.\n";

// Regressor notes are depth, then missing values, then compiled_functions_doc from tree_bind.hpp.
// The "\n" before it opens a new paragraph, since that text does not begin with its own newline.
inline const std::string boosting_regressor_notes =
    std::string(boosting_depth_notes) + boosting_missing_values_notes + "\n" + compiled_functions_doc;
// Classifier notes add the slow-leaves and two-class paragraphs after the depth text, and place
// compiled_classes_doc before compiled_functions_doc, each after its own blank line.
inline const std::string boosting_classifier_notes =
    std::string(boosting_depth_notes) + boosting_slow_leaves_notes + boosting_binary_only_notes("0.927") +
    boosting_missing_values_notes + "\n" + compiled_classes_doc + "\n" + compiled_functions_doc;
// The same as the classifier notes, except that the equal-width-bin and missing-bin paragraphs
// replace the missing-values one.
inline const std::string hist_boosting_classifier_notes =
    std::string(boosting_depth_notes) + boosting_slow_leaves_notes + boosting_binary_only_notes("0.933") +
    boosting_equal_width_bins_notes + boosting_missing_bin_notes + "\n" + compiled_classes_doc + "\n" +
    compiled_functions_doc;
// Depth, binning and missing-bin paragraphs, then the compiled functions text. There is no
// slow-leaves or two-class paragraph, because those concern classifiers only.
inline const std::string hist_boosting_regressor_notes = std::string(boosting_depth_notes) +
                                                         boosting_equal_width_bins_notes + boosting_missing_bin_notes +
                                                         "\n" + compiled_functions_doc;

// ---- the examples: one seeded data set, a clear boundary at X[:, 0] = 0 ----

inline std::string boosting_example(const char* name, const char* rest) {
    // Builds the shared doctest opening: it imports name and draws 40 seed-0 normal rows of 2
    // columns. rows holds the query points (-1, 0) and (1, 0), one on each side of X[:, 0] = 0.
    // With y = X[:, 0] > 0, the classifiers are expected to print 0 and 1 for them. rest supplies
    // the fit and its expected output.
    return std::string(">>> import numpy as np\n>>> from velmoran._core import ") + name +
           "\n"
           ">>> rng = np.random.default_rng(0)\n"
           ">>> X = rng.normal(size=(40, 2))\n"
           ">>> rows = np.array([[-1.0, 0.0], [1.0, 0.0]])\n" +
           rest;
}

// ---- GradientBoostingClassifier ----

inline const std::string gradient_boosting_classifier_examples =
    boosting_example("GradientBoostingClassifier",
                     ">>> y = (X[:, 0] > 0).astype(np.float64)\n"
                     ">>> model = GradientBoostingClassifier(n_estimators=20, max_depth=2)\n"
                     ">>> model.fit(X, y)\n"
                     ">>> model.predict(rows)\n"
                     "array([0., 1.])\n"
                     ">>> model.predict_proba(rows).shape\n"
                     "(2, 2)\n");

// notes and examples are c_str() pointers into the inline strings defined above. They stay valid
// only while those strings are neither modified nor destroyed. fit here documents
// categorical_features, and the method list includes predict_proba.
inline const ClassDoc gradient_boosting_classifier_doc{
    .summary = "Gradient boosting of regression trees for two classes.",
    .description =
        "fit starts from the log-odds of the positive class and adds n_estimators regression\n"
        "trees, each fitted to the residuals y - p of the current probabilities p and scaled\n"
        "by learning_rate. predict_proba is the logistic function of the summed score.",
    .parameters = boosting_parameter_docs,
    .methods = boosting_method_docs(
        boosting_fit_doc("Training rows; NaN marks a missing value.", boosting_labels, true), true),
    .notes = boosting_classifier_notes.c_str(),
    .examples = gradient_boosting_classifier_examples.c_str(),
};

// ---- GradientBoostingRegressor ----

inline const std::string gradient_boosting_regressor_examples =
    boosting_example("GradientBoostingRegressor",
                     ">>> model = GradientBoostingRegressor(n_estimators=50, learning_rate=0.3, max_depth=2)\n"
                     ">>> model.fit(X, 2.0 * X[:, 0])\n"
                     ">>> print(np.round(model.predict(rows)))\n"
                     "[-2.  2.]\n");

// fit documents categorical_features (categorical is true), and predict takes the regression
// wording (classifier is false), so there is no predict_proba entry.
inline const ClassDoc gradient_boosting_regressor_doc{
    .summary = "Gradient boosting of regression trees for a numeric target.",
    .description =
        "fit starts from the mean of y and adds n_estimators regression trees, each fitted to\n"
        "the residuals of the current predictions and scaled by learning_rate (squared\n"
        "error). predict sums the mean and the stages.",
    .parameters = boosting_parameter_docs,
    .methods = boosting_method_docs(
        boosting_fit_doc("Training rows; NaN marks a missing value.", boosting_targets, true), false),
    .notes = boosting_regressor_notes.c_str(),
    .examples = gradient_boosting_regressor_examples.c_str(),
};

// ---- HistGradientBoostingClassifier ----

inline const std::string hist_gradient_boosting_classifier_examples =
    boosting_example("HistGradientBoostingClassifier",
                     ">>> y = (X[:, 0] > 0).astype(np.float64)\n"
                     ">>> model = HistGradientBoostingClassifier(n_estimators=20, max_depth=2)\n"
                     ">>> model.fit(X, y)\n"
                     ">>> model.predict(rows)\n"
                     "array([0., 1.])\n"
                     ">>> model.predict_proba(rows).shape\n"
                     "(2, 2)\n");

// fit's row text says infinity is refused, and categorical is false, so no categorical_features
// entry is listed. The classifier wording and predict_proba are kept.
inline const ClassDoc hist_gradient_boosting_classifier_doc{
    .summary = "Gradient boosting for two classes on binned columns.",
    .description =
        "As GradientBoostingClassifier, but fit first cuts each column into 255 bins of equal\n"
        "width and the stage trees split on bin numbers, which is faster on many rows;\n"
        "predict bins new rows with the training edges.",
    .parameters = boosting_parameter_docs,
    .methods = boosting_method_docs(
        boosting_fit_doc("Training rows; NaN marks a missing value, infinity is refused.", boosting_labels, false),
        true),
    .notes = hist_boosting_classifier_notes.c_str(),
    .examples = hist_gradient_boosting_classifier_examples.c_str(),
};

// ---- HistGradientBoostingRegressor ----

inline const std::string hist_gradient_boosting_regressor_examples =
    boosting_example("HistGradientBoostingRegressor",
                     ">>> model = HistGradientBoostingRegressor(n_estimators=50, learning_rate=0.3, max_depth=2)\n"
                     ">>> model.fit(X, 2.0 * X[:, 0])\n"
                     ">>> print(np.round(model.predict(rows)))\n"
                     "[-1.  2.]\n");

// The doctest expects [-1.  2.] for the rows (-1, 0) and (1, 0). The plain regressor's example, on
// the same data and settings, expects [-2.  2.].
inline const ClassDoc hist_gradient_boosting_regressor_doc{
    .summary = "Gradient boosting for a numeric target on binned columns.",
    .description =
        "As GradientBoostingRegressor, but fit first cuts each column into 255 bins of equal\n"
        "width and the stage trees split on bin numbers, which is faster on many rows;\n"
        "predict bins new rows with the training edges.",
    .parameters = boosting_parameter_docs,
    .methods = boosting_method_docs(
        boosting_fit_doc("Training rows; NaN marks a missing value, infinity is refused.", boosting_targets, false),
        false),
    .notes = hist_boosting_regressor_notes.c_str(),
    .examples = hist_gradient_boosting_regressor_examples.c_str(),
};

}  // namespace velmoran::bind
