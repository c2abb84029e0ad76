// The linear models, in their registration order: LinearRegression, Ridge, Lasso,
// LogisticRegression, LinearSVC, SGDClassifier, SGDRegressor.
#include "binding/linear/linear_model_bind.hpp"

#include <cmath>
#include <string>
#include <type_traits>

#include "binding/linear/linear_model_doc.hpp"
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

// ---- LinearRegression ----

Status to_onnx(const LinearRegression&, const FilePath& file) { return write_onnx_placeholder(file.path); }

const ClassDef<LinearRegression> linear_regression_class{
    "LinearRegression",
    init(arg<"fit_intercept", &LinearRegression::fit_intercept>()),
    {
        least_squares_members<LinearRegression, linear_regression_class>(),
        method<"to_onnx", &to_onnx>("filepath"),
    },
    linear_regression_doc};

// ---- Ridge ----

const ClassDef<Ridge> ridge_class{
    "Ridge", init(arg<"alpha", &Ridge::alpha>(at_least(0.0)), arg<"fit_intercept", &Ridge::fit_intercept>()),
    least_squares_members<Ridge, ridge_class>(), ridge_doc};

// ---- Lasso ----

const ClassDef<Lasso> lasso_class{
    "Lasso",
    init(arg<"alpha", &Lasso::alpha>(at_least(0.0)), arg<"fit_intercept", &Lasso::fit_intercept>(),
         arg<"max_iter", &Lasso::max_iter>(count_at_least(1)), arg<"tol", &Lasso::tol>("1e-4", at_least(0.0))),
    least_squares_members<Lasso, lasso_class>(), lasso_doc};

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

// The penalty is refused when the model is built, as a C outside its range is.
Result<LogisticRegression> penalty_checked(LogisticRegression model) {
    VM_TRY(check_penalty(model.penalty));
    return model;
}

const ClassDef<LogisticRegression> logistic_regression_class{
    "LogisticRegression",
    init<&penalty_checked>(
        arg<"C", &LogisticRegression::C>(above(0.0)), arg<"max_iter", &LogisticRegression::max_iter>(count_at_least(1)),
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
    const double number = convert_argument<double>("max_iter", value);
    if (!std::isfinite(number) || number != std::floor(number)) {
        const SettingRange* range = declared_range<Model>("max_iter");
        raise(PyExc_ValueError, format("max_iter must be a whole number{}, got {}",
                                       range ? " (" + range->text() + ")" : std::string(), number));
    }
    return *param.read(checked_ref(PyLong_FromDouble(number)).get());
}

// fit_intercept as set_params reads it: a bool, or the number 1 or 0 that a
// search passes for True and False (it hands every setting over as a float).
void check_flag(const char* name, PyObject* value) {
    if (is_boolean(value)) return;
    const double number = convert_argument<double>(name, value);
    if (number != 0.0 && number != 1.0)
        raise(PyExc_ValueError, format("{} must be True or False (1 or 0), got {}", name, number));
}

// The settings with the items applied in the dict's order: max_iter read as
// above, fit_intercept as a flag that changes nothing, every other value as a
// float; a value of another type is refused naming its key.
template <class Model>
SgdSettings with_params(SgdSettings settings, const DictItems& params, const char* model) {
    for_each_item<std::string, PyObject*>(params, [&](const std::string& key, PyObject* value) {
        if (key == "max_iter") settings.max_iter = max_iter_of<Model>(value);
        else if (key == "fit_intercept") check_flag("fit_intercept", value);
        else unwrap(settings.set(model, key, convert_argument<double>(key.c_str(), value)));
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

// ---- SGDRegressor ----

const ClassDef<SGDRegressor> sgd_regressor_class{
    "SGDRegressor",
    sgd_init<SGDRegressor>(),
    {
        sgd_members<SGDRegressor, sgd_regressor_class>(),
        method<"partial_fit", &SGDRegressor::partial_fit>("X", "y", release_gil),
    },
    sgd_regressor_doc,
};

}  // namespace

// ---- SGDClassifier ----

const ClassDef<SGDClassifier> sgd_classifier_class{
    "SGDClassifier",
    sgd_init<SGDClassifier>(),
    {
        sgd_members<SGDClassifier, sgd_classifier_class>(),
        method<"partial_fit", &SGDClassifier::partial_fit>("X", "y", param("classes", std::nullopt), release_gil),
        field<"classes_", &SGDClassifier::classes_>(),
    },
    sgd_classifier_doc,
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
