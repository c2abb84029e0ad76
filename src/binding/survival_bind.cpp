// SurvivalForest: survival curves from a forest of Nelson-Aalen leaves.
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "core/ensemble/survival_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Only n_estimators is read from the call, with a default of 100; every other member keeps its
// default-constructed value.
SurvivalForest new_survival_forest(Call& call) {
    auto [n_estimators] = call.args(arg<std::uint64_t>("n_estimators", 100));
    SurvivalForest forest;
    forest.n_estimators = n_estimators;
    return forest;
}

void survival_forest_fit(SurvivalForest& forest, Call& call) {
    auto [X, times, events] =
        call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("times"), arg<VectorArg<double>>("events"));
    // X, times and events hold their owners, so the arrays behind these views stay alive while fit
    // runs without the interpreter lock.
    unwrap(without_gil([&] { return forest.fit(X.view, times.view, events.view); }));
}

Ref survival_forest_predict_survival_function(const SurvivalForest& forest, Call& call) {
    auto [X, times_to_predict] = call.args(arg<MatrixArg<double>>("X"), arg<VectorArg<double>>("times_to_predict"));
    // The curves are handed to NumPy without a copy, once the lock has been taken back.
    return to_python(
        unwrap(without_gil([&] { return forest.predict_survival_function(X.view, times_to_predict.view); })));
}

// Every argument here is a view; nothing is kept after the call.
const ClassDef<SurvivalForest> survival_forest_class{
    "SurvivalForest", "(n_estimators=100)", constructor<&new_survival_forest>(),
    {
        method<"fit", &survival_forest_fit>("($self, X, times, events)"),
        method<"predict_survival_function", &survival_forest_predict_survival_function>(
            "($self, X, times_to_predict)"),
    }};

}  // namespace

void bind_survival(PyObject* module) { add_class(module, survival_forest_class); }

}  // namespace velmoran::bind
