// GradientBoostingClassifier/Regressor and HistGradientBoostingClassifier/Regressor.
#include "binding/ensemble/gradient_boosting_bind.hpp"

#include <string>

#include "binding/py/module.hpp"
#include "binding/tree_bind.hpp"
#include "core/ensemble/gradient_boosting.hpp"
#include "core/ensemble/hist_gradient_boosting.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The defaults are kept, but users must know what they cost.
constexpr const char* depth_doc =
    "Set a depth limit such as max_depth=3. With the default, None, every stage tree\n"
    "grows until its leaves are pure, so each stage memorises the training rows and the\n"
    "model does poorly on new ones: on scikit-learn's diabetes data, a fifth held out,\n"
    "the regressors score R^2 0.07-0.08 with the default and 0.44-0.45 with max_depth=3,\n"
    "on par with scikit-learn's gradient boosting at its own defaults.\n";

constexpr const char* slow_leaves_doc =
    "\nA leaf holds the mean residual y - p of its rows, not a Newton step, so each stage\n"
    "moves the log-odds far less than scikit-learn's classifiers do and the model learns\n"
    "slowly: on make_classification data (4,000 rows, 20 columns, a quarter held out)\n"
    "with max_depth=3, accuracy is 0.912 at learning_rate=0.1 against scikit-learn's\n"
    "0.939-0.949 at its defaults. A larger learning_rate closes most of the gap:\n"
    "learning_rate=1.0 gives 0.938-0.939.\n";

constexpr const char* equal_width_bins_doc =
    "\nEach column is cut into 255 bins of equal width between its smallest and largest\n"
    "training value, so one outlier or a skewed column puts nearly all rows in a few\n"
    "bins: on make_friedman1 data (4,000 rows, a quarter held out, max_depth=3) the\n"
    "regressor's R^2 falls from 0.954 to 0.581 when one training cell is set to 1e4; on\n"
    "make_classification data (4,000 rows, 20 columns, learning_rate=1.0) the\n"
    "classifier's accuracy falls from 0.939 to 0.502 when one row holds 1e4 in every\n"
    "column. Clip such columns (to their 99.9th percentile: R^2 0.957) or transform\n"
    "skewed ones (a logarithm) before fitting.\n";

// The classifiers' one-vs-rest accuracy on iris, in the text below.
std::string binary_only_doc(const char* accuracy) {
    return std::string(
               "\nIt learns two classes only: y with any other number of distinct labels is refused\n"
               "with ValueError (on the iris data's 3 species, fit raises at once). For more classes\n"
               "fit one model per class on (y == c) and predict the class whose model gives the\n"
               "largest predict_proba(X)[:, 1]: on iris with max_depth=3 that reaches ") +
           accuracy +
           " accuracy\n"
           "(5-fold cross-validated; scikit-learn's GradientBoostingClassifier 0.933).\n";
}

constexpr const char* missing_values_doc =
    "\nNaN in X marks a missing value that each stage tree sends down the side that suits\n"
    "it best. Infinite values are taken as they are.\n";

constexpr const char* missing_bin_doc =
    "\nNaN in X falls into the first bin, with its column's smallest value. Infinity is\n"
    "refused at fit; at predict +infinity falls into the last bin and -infinity into the\n"
    "first.\n";

const std::string regressor_doc = std::string(depth_doc) + missing_values_doc + "\n" + compiled_functions_doc;
const std::string classifier_doc = std::string(depth_doc) + slow_leaves_doc + binary_only_doc("0.927") +
                                   missing_values_doc + "\n" + compiled_classes_doc + "\n" + compiled_functions_doc;
const std::string hist_classifier_doc = std::string(depth_doc) + slow_leaves_doc + binary_only_doc("0.933") +
                                        equal_width_bins_doc + missing_bin_doc + "\n" + compiled_classes_doc + "\n" +
                                        compiled_functions_doc;
const std::string hist_regressor_doc =
    std::string(depth_doc) + equal_width_bins_doc + missing_bin_doc + "\n" + compiled_functions_doc;

// The arguments are members of Core, reached from the class through ToCore
// (nothing for gradient boosting, `core` for the histogram models).
template <class Core, auto... ToCore>
auto boosting_init() {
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
    classifier_doc.c_str(),
};

const ClassDef<GradientBoostingRegressor> regressor_class{
    "GradientBoostingRegressor",
    boosting_init<GradientBoostingRegressor>(),
    {
        fit_predict_compile<GradientBoostingRegressor>(),
        pickling<GradientBoostingRegressor>(),
        checkpoints<regressor_class>(),
    },
    regressor_doc.c_str(),
};

// ---- histogram gradient boosting: predictions bin X into their own matrix and share the object ----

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
    hist_classifier_doc.c_str(),
};

const ClassDef<HistGradientBoostingRegressor> hist_regressor_class{
    "HistGradientBoostingRegressor",
    boosting_init<GradientBoostingRegressor, &HistGradientBoostingRegressor::core>(),
    hist_members<HistGradientBoostingRegressor, hist_regressor_class>(),
    hist_regressor_doc.c_str(),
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
