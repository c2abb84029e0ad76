// SurvivalForest: survival curves from a forest of Nelson-Aalen leaves.
#include "binding/py/module.hpp"
#include "core/ensemble/survival_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

constexpr const char* survival_forest_doc =
    "Leaves stop at 5 rows and hold the Nelson-Aalen hazard of those rows, which ends at\n"
    "their last event; under heavy censoring that comes early and the survival stays flat\n"
    "after it, so the tail is overstated: with 74 % of the rows censored (2,000 fitted,\n"
    "1,000 held out) the mean predicted S(2) is 0.49 and S(3) 0.48 where Kaplan-Meier on\n"
    "the held-out rows gives 0.34 and 0.28 (the true values 0.36 and 0.25). The ranking is\n"
    "sound (concordance 0.65, the true hazards' 0.675): rank rows with the forest and take\n"
    "survival levels from a Kaplan-Meier curve of the training rows of similar rank.\n"
    "\nInfinite values in X are split like any other value; NaN is refused.\n";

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

void bind_survival(PyObject* module) { add_class(module, survival_forest_class); }

}  // namespace velmoran::bind
