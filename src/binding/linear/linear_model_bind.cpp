// The linear models, in their registration order: LinearRegression, Ridge, Lasso,
// LogisticRegression, LinearSVC, SGDClassifier, SGDRegressor.
#include "binding/linear/linear_model_bind.hpp"

#include <cmath>
#include <string>
#include <type_traits>

#include "binding/py/csr.hpp"
#include "binding/py/module.hpp"
#include "core/base/file_write.hpp"
#include "core/base/format.hpp"
#include "core/linear/lasso.hpp"
#include "core/linear/least_squares.hpp"
#include "core/linear/linear_svc.hpp"
#include "core/linear/logistic.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- shared by the least-squares models ----

template <class Model, const auto& Class>
std::vector<Member> least_squares_members() {
    return {
        method<"fit", &Model::fit>("X", "y", release_gil),
        method<"predict", &Model::predict>("X", release_gil),
        field<"coef_", &Model::coef_>(),
        field<"intercept_", &Model::intercept_>(),
        pickling<Model>(),
        checkpoints<Class>(),
    };
}

constexpr const char* column_mean_doc =
    "NaN in X marks a missing value: fit replaces it by the mean of its column's other\n"
    "training values, and predict by that stored mean. fit learns every column's mean,\n"
    "also when the training X holds no NaN. Infinity is refused. A model pickled or\n"
    "saved by a release that stored 0 for a fit without NaN keeps those zeros: fit it\n"
    "again to learn the means.\n";

// ---- LinearRegression ----

Status to_onnx(const LinearRegression&, const FilePath& file) { return write_onnx_placeholder(file.path); }

const std::string linear_regression_doc =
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
        "\n") +
    column_mean_doc;

const ClassDef<LinearRegression> linear_regression_class{
    "LinearRegression",
    init(arg<"fit_intercept", &LinearRegression::fit_intercept>()),
    {
        least_squares_members<LinearRegression, linear_regression_class>(),
        method<"to_onnx", &to_onnx>("filepath"),
    },
    linear_regression_doc.c_str()};

// ---- Ridge ----

const std::string ridge_doc =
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
    column_mean_doc;

const ClassDef<Ridge> ridge_class{
    "Ridge", init(arg<"alpha", &Ridge::alpha>(at_least(0.0)), arg<"fit_intercept", &Ridge::fit_intercept>()),
    least_squares_members<Ridge, ridge_class>(), ridge_doc.c_str()};

// ---- Lasso ----

const std::string lasso_doc =
    std::string(
        "alpha penalises the summed sizes of the coefficients, which are in y's units per unit\n"
        "of X, so the same rows in other units are penalised differently: on scikit-learn's\n"
        "diabetes data, standardised, 30 % held out, alpha=1 reaches a held-out R^2 of 0.39,\n"
        "and with the columns times 1e-3 0.00. X times s with alpha times s gives the\n"
        "predictions of X with alpha: scale the columns first (StandardScaler), or alpha along.\n"
        "\n") +
    column_mean_doc;

const ClassDef<Lasso> lasso_class{
    "Lasso",
    init(arg<"alpha", &Lasso::alpha>(at_least(0.0)), arg<"fit_intercept", &Lasso::fit_intercept>(),
         arg<"max_iter", &Lasso::max_iter>(count_at_least(1)), arg<"tol", &Lasso::tol>("1e-4", at_least(0.0))),
    least_squares_members<Lasso, lasso_class>(), lasso_doc.c_str()};

// ---- shared by the classifiers with sparse methods ----

template <class Model>
void fit_sparse(Model& self, Call& call) {
    auto [X, y] = read_csr(call, arg<VectorArg<double>>("y"));
    unwrap(self.fit_sparse(X, y.view));
}

template <class Model>
Array1<double> predict_sparse(const Model& self, Call& call) {
    auto [X] = read_csr(call);
    return unwrap(self.predict_sparse(X));
}

// ---- LogisticRegression ----

Array2<double> predict_proba_sparse(const LogisticRegression& self, Call& call) {
    auto [X] = read_csr(call);
    return unwrap(self.predict_proba_sparse(X));
}

// The incremental step is kept as it is, but users must know what it shrinks.
constexpr const char* logistic_regression_doc =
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
    "those zeros: fit it again to learn the means.\n";

const ClassDef<LogisticRegression> logistic_regression_class{
    "LogisticRegression",
    init(arg<"C", &LogisticRegression::C>(above(0.0)),
         arg<"max_iter", &LogisticRegression::max_iter>(count_at_least(1)),
         arg<"tol", &LogisticRegression::tol>("1e-4", at_least(0.0)), arg<"penalty", &LogisticRegression::penalty>()),
    {
        pickling<LogisticRegression>(),
        checkpoints<logistic_regression_class>(),
        method<"fit", &LogisticRegression::fit>("X", "y", release_gil),
        method<"partial_fit", &LogisticRegression::partial_fit>("X", "y", param("classes", std::nullopt), release_gil),
        sparse_method<"fit_sparse", &fit_sparse<LogisticRegression>>("y"),
        method<"predict", &LogisticRegression::predict>("X", release_gil),
        sparse_method<"predict_sparse", &predict_sparse<LogisticRegression>>(),
        method<"predict_proba", &LogisticRegression::predict_proba>("X", release_gil),
        sparse_method<"predict_proba_sparse", &predict_proba_sparse>(),
        field<"coef_", &LogisticRegression::coef_>(),
        field<"intercept_", &LogisticRegression::intercept_>(),
    },
    logistic_regression_doc,
};

// ---- LinearSVC ----

constexpr const char* linear_svc_doc =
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

const ClassDef<LinearSVC> linear_svc_class{
    "LinearSVC",
    init(arg<"C", &LinearSVC::C>(above(linear_svc_step / 2)), arg<"max_iter", &LinearSVC::max_iter>(count_at_least(1)),
         arg<"tol", &LinearSVC::tol>("1e-4", at_least(0.0))),
    {
        method<"fit", &LinearSVC::fit>("X", "y", release_gil),
        method<"predict", &LinearSVC::predict>("X", release_gil),
        sparse_method<"fit_sparse", &fit_sparse<LinearSVC>>("y"),
        sparse_method<"predict_sparse", &predict_sparse<LinearSVC>>(),
        field<"coef_", &LinearSVC::coef_>(),
        field<"intercept_", &LinearSVC::intercept_>(),
        field<"classes_", &LinearSVC::classes_>(),
    },
    linear_svc_doc,
};

// ---- shared by SGDClassifier and SGDRegressor ----

// The weight decay 1 - alpha shrinks the weights for alpha in [0, 1); from 1 on it
// zeroes or flips them every row. SGDClassifier makes one pass whatever max_iter
// and tol say, so only the regressor declares their ranges.
template <class Model>
Constructor<Model> sgd_init() {
    constexpr auto settings = &Model::settings;
    constexpr bool passes = std::is_same_v<Model, SGDRegressor>;
    const auto if_passes = [](SettingRange range) { return passes ? std::optional(range) : std::nullopt; };
    return init(arg<"loss", settings, &SgdSettings::loss>(), arg<"penalty", settings, &SgdSettings::penalty>(),
                arg<"alpha", settings, &SgdSettings::alpha>(between(0.0, false, 1.0, true)),
                arg<"l1_ratio", settings, &SgdSettings::l1_ratio>(),
                arg<"fit_intercept", settings, &SgdSettings::fit_intercept>(),
                arg<"max_iter", settings, &SgdSettings::max_iter>(nullptr, if_passes(count_at_least(1))),
                arg<"tol", settings, &SgdSettings::tol>("1e-3", if_passes(finite_number())),
                arg<"learning_rate", settings, &SgdSettings::learning_rate>(above(0.0)));
}

// max_iter as the constructor reads it: a negative whole number is refused with
// the model's range where it declares one, one past 64 bits with OverflowError.
// A float must hold a whole number; one that does not (or NaN, or infinity) is
// refused quoting it.
template <class Model>
std::uint64_t max_iter_of(PyObject* value) {
    const SettingParam<Model, std::uint64_t> param{"max_iter", true};
    if (PyIndex_Check(value)) return *param.read(value);
    const double number = from_python<double>(value);
    if (!std::isfinite(number) || number != std::floor(number)) {
        const SettingRange* range = declared_range<Model>("max_iter");
        raise(PyExc_ValueError, format("max_iter must be a whole number{}, got {}",
                                       range ? " (" + range->text() + ")" : std::string(), text_of(value)));
    }
    return *param.read(checked_ref(PyLong_FromDouble(number)).get());
}

// The settings with the items applied in the dict's order: max_iter read as
// above, every other value as a float but fit_intercept, which must be a bool
// (0 and 1 refused, as by the constructor) and changes nothing.
template <class Model>
SgdSettings with_params(SgdSettings settings, const DictItems& params, const char* model) {
    for_each_item<std::string, PyObject*>(params, [&](const std::string& key, PyObject* value) {
        if (key == "max_iter") settings.max_iter = max_iter_of<Model>(value);
        else if (key == "fit_intercept") convert_argument<bool>("fit_intercept", value);
        else unwrap(settings.set(model, key, from_python<double>(value)));
    });
    return settings;
}

// The model's settings are replaced only once every item is taken and the new
// settings lie in their declared ranges: a refused item leaves them as they were.
template <const auto& Class>
void set_params(typename std::remove_cvref_t<decltype(Class)>::value_type& self, const DictItems& params) {
    using Model = std::remove_cvref_t<decltype(self)>;
    Model next;
    next.settings = with_params<Model>(self.settings, params, Class.name());
    check_setting_ranges(next, false);
    self.settings = std::move(next.settings);
}

template <class Model, const auto& Class>
std::vector<Member> sgd_members() {
    return {
        method<"fit", &Model::fit>("X", "y", release_gil),
        method<"predict", &Model::predict>("X", release_gil),
        method<"score", &Model::score>("X", "y", release_gil),
        method<"set_params", &set_params<Class>>("params"),
        field<"coef_", &Model::coef_>(),
        field<"intercept_", &Model::intercept_>(),
        pickling<Model>(),
    };
}

// What set_params takes, below each model's own text.
constexpr const char* sgd_set_params_doc =
    "\nset_params takes a dict of numbers for alpha, l1_ratio, learning_rate, max_iter and\n"
    "tol; loss, penalty and fit_intercept are taken there and change nothing. Any other\n"
    "key is refused with ValueError naming it, so a misspelt setting in a search grid\n"
    "fails instead of running identical candidates; a refused item leaves every setting\n"
    "as it was, also those of the items before it.\n";

// ---- SGDRegressor ----

constexpr const char* sgd_regressor_doc =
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

const std::string sgd_regressor_help = std::string(sgd_regressor_doc) + sgd_set_params_doc;

const ClassDef<SGDRegressor> sgd_regressor_class{
    "SGDRegressor",
    sgd_init<SGDRegressor>(),
    {
        sgd_members<SGDRegressor, sgd_regressor_class>(),
        method<"partial_fit", &SGDRegressor::partial_fit>("X", "y", release_gil),
    },
    sgd_regressor_help.c_str(),
};

}  // namespace

// ---- SGDClassifier ----

namespace {

constexpr const char* sgd_classifier_doc =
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

const std::string sgd_classifier_help = std::string(sgd_classifier_doc) + sgd_set_params_doc;

}  // namespace

const ClassDef<SGDClassifier> sgd_classifier_class{
    "SGDClassifier",
    sgd_init<SGDClassifier>(),
    {
        sgd_members<SGDClassifier, sgd_classifier_class>(),
        method<"partial_fit", &SGDClassifier::partial_fit>("X", "y", param("classes", std::nullopt), release_gil),
        field<"classes_", &SGDClassifier::classes_>(),
    },
    sgd_classifier_help.c_str(),
};

void bind_linear_model(PyObject* module) {
    add_class(module, linear_regression_class);
    add_class(module, ridge_class);
    add_class(module, lasso_class);
    add_class(module, logistic_regression_class);
    add_class(module, linear_svc_class);
    add_class(module, sgd_classifier_class);
    add_class(module, sgd_regressor_class);
}

}  // namespace velmoran::bind
