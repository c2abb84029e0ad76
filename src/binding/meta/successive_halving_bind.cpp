// SuccessiveHalvingSearchCV over estimator objects supplied from Python.
#include "binding/meta/py_estimator.hpp"
#include "binding/py/module.hpp"
#include "core/meta/successive_halving.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using Search = meta::SuccessiveHalvingSearchCV<PyEstimator>;

// The data are copied first, so the estimators never see the caller's arrays.
Status fit(Search& self, MatrixView<double> X, VectorView<double> y) {
    OwnedMatrix rows(X);
    std::vector<double> targets(y.size);
    for (std::size_t i = 0; i < y.size; ++i) targets[i] = y[i];
    return self.fit(rows.view, VectorView<double>{targets.data(), targets.size(), 1});
}

Ref best_estimator(const Search& self) { return self.best_estimator_ ? self.best_estimator_->object() : none(); }

const ClassDef<Search> search_class{
    "SuccessiveHalvingSearchCV",
    init(required_arg<"estimator", &Search::estimator>(), required_arg<"param_grid", &Search::param_grid>(),
         arg<"min_resources", &Search::min_resources>(), arg<"factor", &Search::factor>()),
    {
        method<"fit", &fit>("X", "y"),
        field<"best_score_", &Search::best_score_>(),
        getter<"best_estimator_", &best_estimator>(),
    }};

}  // namespace

void bind_hyperband(PyObject* module) { add_class(module, search_class); }

}  // namespace velmoran::bind
