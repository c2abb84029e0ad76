// IsolationForest, and the ensemble registration step: the random forests,
// gradient boosting and histogram gradient boosting (added before
// IsolationForest as they are built), then IsolationForest.
#include "binding/ensemble/gradient_boosting_bind.hpp"
#include "binding/ensemble/isolation_forest_doc.hpp"
#include "binding/ensemble/random_forest_bind.hpp"
#include "binding/py/module.hpp"
#include "core/ensemble/isolation_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

const ClassDef<IsolationForest> isolation_forest_class{
    "IsolationForest",
    // A share at or below 0 (or NaN) would still flag one row, and one above 1 every row.
    init(arg<"n_estimators", &IsolationForest::n_estimators>(count_at_least(1)),
         arg<"contamination", &IsolationForest::contamination>(between(0.0, true, 1.0, false)),
         arg<"random_state", &IsolationForest::random_state>()),
    {
        method<"fit", &IsolationForest::fit>("X", release_gil),
        method<"predict", &IsolationForest::predict>("X", release_gil),
        method<"fit_predict", &IsolationForest::fit_predict>("X", release_gil),
    },
    isolation_forest_doc,
};

}  // namespace

void bind_ensemble(PyObject* module) {
    add_random_forests(module);
    add_gradient_boosting(module);
    add_hist_gradient_boosting(module);
    // IsolationForest is the step's last class.
    add_class(module, isolation_forest_class);
}

}  // namespace velmoran::bind
