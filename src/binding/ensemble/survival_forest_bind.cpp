// SurvivalForest: survival curves from a forest of Nelson-Aalen leaves.
#include "binding/ensemble/survival_forest_doc.hpp"
#include "binding/py/module.hpp"
#include "core/ensemble/survival_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The only constructor argument is n_estimators, checked when fit runs. fit takes X, times and
// events in that order, and both methods run with the interpreter lock released.
const ClassDef<SurvivalForest> survival_forest_class{
    "SurvivalForest",
    init(arg<"n_estimators", &SurvivalForest::n_estimators>(checked_at_fit(count_at_least(1)))),
    {
        method<"fit", &SurvivalForest::fit>("X", "times", "events", release_gil),
        method<"predict_survival_function", &SurvivalForest::predict_survival_function>("X", "times_to_predict",
                                                                                        release_gil),
    },
    survival_forest_doc,
};

}  // namespace

// Registers the one survival class on the module.
void bind_survival(PyObject* module) { add_class(module, survival_forest_class); }

}  // namespace velmoran::bind
