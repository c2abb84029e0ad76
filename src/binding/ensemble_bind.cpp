// The tree ensembles: random forests, gradient boosting and histogram gradient
// boosting (added before IsolationForest as they are built), then IsolationForest.
#include "binding/boosting_bind.hpp"
#include "binding/forest_bind.hpp"
#include "binding/py/gil.hpp"
#include "binding/py/module.hpp"
#include "core/ensemble/isolation_forest.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- IsolationForest ----

IsolationForest new_isolation_forest(Call& call) {
    // Reads n_estimators, contamination and random_state, with defaults 100, 0.1 and none. This
    // function makes no range check on them. An absent random_state stays nullopt on the model.
    auto [n_estimators, contamination, random_state] =
        call.args(arg<std::uint64_t>("n_estimators", 100), arg<double>("contamination", 0.1),
                  arg<std::optional<std::uint64_t>>("random_state", std::nullopt));
    // A default-constructed forest gets the three parsed values assigned one by one.
    IsolationForest forest;
    forest.n_estimators = n_estimators;
    forest.contamination = contamination;
    forest.random_state = random_state;
    return forest;
}

void isolation_forest_fit(IsolationForest& forest, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    // The interpreter lock is released only around the core call. X keeps the array alive for as
    // long as X.view is read.
    unwrap(without_gil([&] { return forest.fit(X.view); }));
}

Ref isolation_forest_predict(const IsolationForest& forest, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    // The core result is converted to a Python object only after without_gil returns, with the
    // lock held again.
    return to_python(unwrap(without_gil([&] { return forest.predict(X.view); })));
}

Ref isolation_forest_fit_predict(IsolationForest& forest, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(without_gil([&] { return forest.fit_predict(X.view); })));
}

// The Python signature text is written out here and must match the names and defaults parsed in
// new_isolation_forest.
const ClassDef<IsolationForest> isolation_forest_class{
    "IsolationForest", "(n_estimators=100, contamination=0.1, random_state=None)",
    constructor<&new_isolation_forest>(),
    {
        method<"fit", &isolation_forest_fit>("($self, X)"),
        method<"predict", &isolation_forest_predict>("($self, X)"),
        method<"fit_predict", &isolation_forest_fit_predict>("($self, X)"),
    }};

}  // namespace

// Registration order: both random forests, both gradient boosting classes, then IsolationForest
// last.
void bind_ensemble(PyObject* module) {
    add_random_forests(module);
    add_gradient_boosting(module);
    add_hist_gradient_boosting(module);
    // IsolationForest is the step's last class.
    add_class(module, isolation_forest_class);
}

}  // namespace velmoran::bind
