// GradientBoostingClassifier/Regressor and HistGradientBoostingClassifier/Regressor.
#include "binding/ensemble/gradient_boosting_bind.hpp"

#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/gradient_boosting.hpp"
#include "core/ensemble/hist_gradient_boosting.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The default depth is kept, but users must know what it costs.
constexpr const char* boosting_doc =
    "Set a depth limit such as max_depth=3. With the default, None, every stage tree\n"
    "grows until its leaves are pure, so each stage memorises the training rows and the\n"
    "model does poorly on new ones: on scikit-learn's diabetes data, a fifth held out,\n"
    "the regressors score R^2 0.07-0.08 with the default and 0.44-0.45 with max_depth=3,\n"
    "on par with scikit-learn's gradient boosting at its own defaults.\n";

// The arguments are members of Core, reached from the class through ToCore
// (nothing for gradient boosting, `core` for the histogram models).
template <class Core, auto... ToCore>
auto boosting_init() {
    return init(arg<"n_estimators", ToCore..., &Core::n_estimators>(),
                arg<"learning_rate", ToCore..., &Core::learning_rate>(),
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
    boosting_doc,
};

const ClassDef<GradientBoostingRegressor> regressor_class{
    "GradientBoostingRegressor",
    boosting_init<GradientBoostingRegressor>(),
    {
        fit_predict_compile<GradientBoostingRegressor>(),
        pickling<GradientBoostingRegressor>(),
        checkpoints<regressor_class>(),
    },
    boosting_doc,
};

// ---- histogram gradient boosting: predictions rewrite the bin cache, so they
// take the object exclusively ----

template <class Model, const auto& Class>
std::vector<Member> hist_members() {
    return {
        method<"fit", &Model::fit>("X", "y", release_gil),
        method<"predict", &Model::predict>("X", release_gil),
        method<"compile", &Model::compile>("language"),
        pickling<Model>(),
        checkpoints<Class>(),
    };
}

using HistClassifier = HistGradientBoostingClassifier;

const ClassDef<HistClassifier> hist_classifier_class{
    "HistGradientBoostingClassifier",
    boosting_init<GradientBoostingClassifier, &HistClassifier::core>(),
    {
        hist_members<HistClassifier, hist_classifier_class>(),
        method<"predict_proba", &HistClassifier::predict_proba>("X", release_gil),
    },
    boosting_doc,
};

const ClassDef<HistGradientBoostingRegressor> hist_regressor_class{
    "HistGradientBoostingRegressor",
    boosting_init<GradientBoostingRegressor, &HistGradientBoostingRegressor::core>(),
    hist_members<HistGradientBoostingRegressor, hist_regressor_class>(),
    boosting_doc,
};

}  // namespace

void add_gradient_boosting(PyObject* module) {
    add_class(module, classifier_class);
    add_class(module, regressor_class);
}

void add_hist_gradient_boosting(PyObject* module) {
    add_class(module, hist_classifier_class);
    add_class(module, hist_regressor_class);
}

}  // namespace velmoran::bind
