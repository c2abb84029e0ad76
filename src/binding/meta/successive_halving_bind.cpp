// SuccessiveHalvingSearchCV over estimator objects supplied from Python.
#include "binding/meta/py_estimator.hpp"
#include "binding/py/module.hpp"
#include "core/meta/successive_halving.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using Search = meta::SuccessiveHalvingSearchCV<PyEstimator>;

// The data are copied first, so the estimators never see the caller's arrays.
// The constructor takes estimator=None as any object; fit refuses it first.
Status fit(Search& self, MatrixView<double> X, VectorView<double> y) {
    if (self.estimator.object().get() == Py_None)
        return fail("SuccessiveHalvingSearchCV needs an estimator to fit, and estimator is None");
    OwnedMatrix rows(X);
    std::vector<double> targets(y.size);
    for (std::size_t i = 0; i < y.size; ++i) targets[i] = y[i];
    return self.fit(rows.view, VectorView<double>{targets.data(), targets.size(), 1});
}

Ref best_estimator(const Search& self) { return self.best_estimator_ ? self.best_estimator_->object() : none(); }

constexpr const char* search_doc =
    "Each candidate is a copy of estimator given its settings through set_params: as one\n"
    "dict of floats when set_params takes one argument, as keywords to a\n"
    "set_params(**params) such as scikit-learn's, with whole numbers as int (max_iter=50)\n"
    "and booleans as bool (fit_intercept=False). Grid values are numbers, booleans among\n"
    "them: a string (loss=\"hinge\") is refused with TypeError, as every setting is kept\n"
    "as a number, the only kind this module's set_params takes. Give a text setting to\n"
    "the estimator you pass instead, one search per text value.\n"
    "It then gets one partial_fit per stage and the winner one more on all the rows: for\n"
    "scikit-learn's MLPRegressor, one epoch each.\n"
    "Each stage scores every candidate on the rows it was just trained on, and best_score_\n"
    "is the winner's score on all the rows of fit, so the candidates that fit their rows\n"
    "most closely go through and best_score_ overstates. On scikit-learn's diabetes data\n"
    "(310 rows fitted, 132 held out, X and y standardised; its MLPRegressor with 32 hidden\n"
    "units over alpha 1e-4, 1e-2, 1 and learning_rate_init 0.01, 0.03, 0.1;\n"
    "min_resources=30), best_score_ is 0.34 to 0.45 while the winner's R^2 on the held-out\n"
    "rows is 0.09 to 0.36 (three splits, two seeds). Score best_estimator_ on rows kept out\n"
    "of fit, and compare candidates by cross-validation where their ranking matters.\n"
    "An estimator whose partial_fit takes classes (a classifier) is given every label of y\n"
    "on its first partial_fit, so a stage prefix missing some labels does not drop them:\n"
    "this module's SGDClassifier and scikit-learn's, over alpha on the digits, then learn\n"
    "all ten classes (0.91 to 0.94 held out).\n"
    "min_resources above the number of rows is refused, as no stage could compare settings.\n"
    "\nX and y reach your estimator as they are, NaN and infinity included: it decides\n"
    "what they mean.\n"
    "\nAn exception your estimator raises ends the call: KeyboardInterrupt, SystemExit,\n"
    "GeneratorExit and MemoryError as themselves, any other as ValueError with it as\n"
    "__cause__. A fit that fails or is interrupted leaves the object as it was.\n";

const ClassDef<Search> search_class{
    "SuccessiveHalvingSearchCV",
    init(required_arg<"estimator", &Search::estimator>(), required_arg<"param_grid", &Search::param_grid>(),
         arg<"min_resources", &Search::min_resources>(count_at_least(1)),
         arg<"factor", &Search::factor>(count_at_least(2))),
    {
        method<"fit", &fit>("X", "y"),
        field<"best_score_", &Search::best_score_>(),
        getter<"best_estimator_", &best_estimator>(),
    },
    search_doc,
};

}  // namespace

void bind_hyperband(PyObject* module) { add_class(module, search_class); }

}  // namespace velmoran::bind
