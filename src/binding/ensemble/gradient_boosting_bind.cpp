// GradientBoostingClassifier/Regressor and HistGradientBoostingClassifier/Regressor.
#include "binding/ensemble/gradient_boosting_bind.hpp"

#include "binding/ensemble/gradient_boosting_doc.hpp"
#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/gradient_boosting.hpp"
#include "core/ensemble/hist_gradient_boosting.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The arguments are members of Core, reached from the class through ToCore
// (nothing for gradient boosting, `core` for the histogram models).
template <class Core, auto... ToCore>
auto boosting_init() {
    // ToCore... is empty for the plain models, so each member pointer points straight into the
    // class. For the histogram models it is the core member, so each argument reads and writes
    // that member inside core. n_estimators (at least 1) and learning_rate (above 0.0) wrap their
    // bounds in checked_at_fit, unlike every other validator in these bindings.
    return init(arg<"n_estimators", ToCore..., &Core::n_estimators>(checked_at_fit(count_at_least(1))),
                arg<"learning_rate", ToCore..., &Core::learning_rate>(checked_at_fit(above(0.0))),
                arg<"max_depth", ToCore..., &Core::max_depth>(), arg<"random_state", ToCore..., &Core::random_state>());
}

// ---- gradient boosting: predictions share the object ----

const ClassDef<GradientBoostingClassifier> classifier_class{
    "GradientBoostingClassifier",
    boosting_init<GradientBoostingClassifier>(),
    {
        fit_predict_compile<GradientBoostingClassifier>(),
        method<"predict_proba", &GradientBoostingClassifier::predict_proba>("X", release_gil),
        pickling<GradientBoostingClassifier>(),
        checkpoints<classifier_class>(),
    },
    gradient_boosting_classifier_doc,
};

// This is classifier_class without predict_proba. checkpoints takes the ClassDef itself as a
// template argument. That is allowed because the variable's name is in scope from its declarator,
// and a namespace-scope object's address is a constant expression.
const ClassDef<GradientBoostingRegressor> regressor_class{
    "GradientBoostingRegressor",
    boosting_init<GradientBoostingRegressor>(),
    {
        fit_predict_compile<GradientBoostingRegressor>(),
        pickling<GradientBoostingRegressor>(),
        checkpoints<regressor_class>(),
    },
    gradient_boosting_regressor_doc,
};

// ---- histogram gradient boosting: predictions bin X into their own matrix and share the object ----

template <class Model, const auto& Class>
std::vector<Member> hist_members() {
    // This member list is written out here instead of using fit_predict_compile. fit and predict
    // release the interpreter lock, while compile, which takes only a language string, keeps it.
    return {
        method<"fit", &Model::fit>("X", "y", release_gil),
        method<"predict", &Model::predict>("X", release_gil),
        method<"compile", &Model::compile>("language"),
        pickling<Model>(),
        checkpoints<Class>(),
    };
}

using HistClassifier = HistGradientBoostingClassifier;

// The arguments come from GradientBoostingClassifier's members, reached through
// HistClassifier::core, so this class takes the same four settings as the plain classifier.
// predict_proba is appended after the shared members.
const ClassDef<HistClassifier> hist_classifier_class{
    "HistGradientBoostingClassifier",
    boosting_init<GradientBoostingClassifier, &HistClassifier::core>(),
    {
        hist_members<HistClassifier, hist_classifier_class>(),
        method<"predict_proba", &HistClassifier::predict_proba>("X", release_gil),
    },
    hist_gradient_boosting_classifier_doc,
};

// Same as the classifier above: its settings live in a GradientBoostingRegressor reached through
// core, and it adds nothing beyond hist_members.
const ClassDef<HistGradientBoostingRegressor> hist_regressor_class{
    "HistGradientBoostingRegressor",
    boosting_init<GradientBoostingRegressor, &HistGradientBoostingRegressor::core>(),
    hist_members<HistGradientBoostingRegressor, hist_regressor_class>(),
    hist_gradient_boosting_regressor_doc,
};

}  // namespace

// Each function adds its pair of classes, so the module's setup can register plain and histogram
// boosting separately.
void add_gradient_boosting(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

void add_hist_gradient_boosting(PyObject* module) {
    add_class(module, hist_classifier_class);
    add_class(module, hist_regressor_class);
}

}  // namespace velmoran::bind
