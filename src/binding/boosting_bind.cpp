// GradientBoostingClassifier/Regressor and HistGradientBoostingClassifier/Regressor.
#include "binding/boosting_bind.hpp"

#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/gradient_boosting.hpp"
#include "core/ensemble/hist_gradient_boosting.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Shown as the constructor signature of all four classes; its defaults must be kept in step by
// hand with the ones new_boosting parses (100, 0.1, None, None), since the text is not derived
// from them.
constexpr const char* boosting_signature = "(n_estimators=100, learning_rate=0.1, max_depth=None, random_state=None)";

template <class Model>
Model new_boosting(Call& call) {
    // The four arguments are read in signature order with the same defaults; max_depth and
    // random_state arrive as std::nullopt when left out, so the model receives an empty optional
    // rather than a number.
    auto [n_estimators, learning_rate, max_depth, random_state] =
        call.args(arg<std::uint64_t>("n_estimators", 100), arg<double>("learning_rate", 0.1),
                  arg<std::optional<std::uint64_t>>("max_depth", std::nullopt),
                  arg<std::optional<std::uint64_t>>("random_state", std::nullopt));
    // Arguments are forwarded by position, so every Model must take them in this order:
    // n_estimators, learning_rate, max_depth, random_state.
    return Model(n_estimators, learning_rate, max_depth, random_state);
}

template <class Model>
std::string compile(const Model& model, Call& call) {
    // language has no default, so a call without it fails while the arguments are read, before
    // compile runs.
    auto [language] = call.args(arg<std::string>("language"));
    // The result of model.compile goes through unwrap and the string it yields is returned; unlike
    // fit and predict, this call keeps the GIL throughout.
    return unwrap(model.compile(language));
}

// ---- gradient boosting: predictions share the object ----

template <class Model>
void fit(Model& model, Call& call) {
    // Reading goes through read_fit_args, which is handed the model as well; the fit signature
    // registered for these two classes lists categorical_features, which hist_fit does not read.
    auto [X, y] = read_fit_args(model, call);
    // Arguments are converted before the GIL is released; only model.fit runs inside without_gil,
    // and its result is unwrapped after without_gil returns.
    unwrap(without_gil([&] { return model.fit(X.view, y.view); }));
}

template <class Model>
Ref predict(const Model& model, Call& call) {
    // X is converted to a float64 matrix argument while the GIL is held; the model reads only its
    // view.
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    // The model arrives by const reference, so prediction cannot modify it; unwrap and to_python
    // run on the returned result outside the lambda, after without_gil returns.
    return to_python(unwrap(without_gil([&] { return model.predict(X.view); })));
}

// Not a template: only GradientBoostingClassifier registers predict_proba, and the regressor has
// none.
Ref predict_proba(const GradientBoostingClassifier& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return model.predict_proba(X.view); })));
}


// Each class lists its methods, then pickling and checkpoints; checkpoints takes this very class
// definition as its template argument.
const ClassDef<GradientBoostingClassifier> classifier_class{
    "GradientBoostingClassifier", boosting_signature, constructor<&new_boosting<GradientBoostingClassifier>>(),
    members({{
                 method<"fit", &fit<GradientBoostingClassifier>>("($self, X, y, categorical_features=None)"),
                 method<"predict", &predict<GradientBoostingClassifier>>("($self, X)"),
                 method<"predict_proba", &predict_proba>("($self, X)"),
                 method<"compile", &compile<GradientBoostingClassifier>>("($self, language)"),
             },
             pickling<GradientBoostingClassifier>(),
             checkpoints<classifier_class>()})};

// Same layout as classifier_class without predict_proba.
const ClassDef<GradientBoostingRegressor> regressor_class{
    "GradientBoostingRegressor", boosting_signature, constructor<&new_boosting<GradientBoostingRegressor>>(),
    members({{
                 method<"fit", &fit<GradientBoostingRegressor>>("($self, X, y, categorical_features=None)"),
                 method<"predict", &predict<GradientBoostingRegressor>>("($self, X)"),
                 method<"compile", &compile<GradientBoostingRegressor>>("($self, language)"),
             },
             pickling<GradientBoostingRegressor>(),
             checkpoints<regressor_class>()})};

// ---- histogram gradient boosting: predictions rewrite the bin cache, so they
// take the object exclusively ----

template <class Model>
void hist_fit(Model& model, Call& call) {
    // Only X and y are read, as a float64 matrix and vector; the hist classes register fit without
    // categorical_features.
    auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("y"));
    unwrap(without_gil([&] { return model.fit(X.view, y.view); }));
}

template <class Model>
Ref hist_predict(Model& model, Call& call) {
    // Same path as predict above, but the model comes in as a non-const reference, in line with
    // the section's rule for these predictions.
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return model.predict(X.view); })));
}

// Non-const like hist_predict, and registered for the hist classifier alone.
Ref hist_predict_proba(HistGradientBoostingClassifier& model, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return model.predict_proba(X.view); })));
}


const ClassDef<HistGradientBoostingClassifier> hist_classifier_class{
    "HistGradientBoostingClassifier", boosting_signature,
    constructor<&new_boosting<HistGradientBoostingClassifier>>(),
    members({{
                 method<"fit", &hist_fit<HistGradientBoostingClassifier>>("($self, X, y)"),
                 method<"predict", &hist_predict<HistGradientBoostingClassifier>>("($self, X)"),
                 method<"predict_proba", &hist_predict_proba>("($self, X)"),
                 method<"compile", &compile<HistGradientBoostingClassifier>>("($self, language)"),
             },
             pickling<HistGradientBoostingClassifier>(),
             checkpoints<hist_classifier_class>()})};

// Mirrors hist_classifier_class without predict_proba.
const ClassDef<HistGradientBoostingRegressor> hist_regressor_class{
    "HistGradientBoostingRegressor", boosting_signature,
    constructor<&new_boosting<HistGradientBoostingRegressor>>(),
    members({{
                 method<"fit", &hist_fit<HistGradientBoostingRegressor>>("($self, X, y)"),
                 method<"predict", &hist_predict<HistGradientBoostingRegressor>>("($self, X)"),
                 method<"compile", &compile<HistGradientBoostingRegressor>>("($self, language)"),
             },
             pickling<HistGradientBoostingRegressor>(),
             checkpoints<hist_regressor_class>()})};

}  // namespace

void add_gradient_boosting(PyObject* module) {
    // Classifier first, then regressor; only the two non-histogram classes are added here, and the
    // hist ones come from add_hist_gradient_boosting.
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

void add_hist_gradient_boosting(PyObject* module) {
    // Same order as add_gradient_boosting: classifier, then regressor.
    add_class(module, hist_classifier_class);
    add_class(module, hist_regressor_class);
}

}  // namespace velmoran::bind
