// SuccessiveHalvingSearchCV over estimator objects supplied from Python.
#include "binding/meta/py_estimator.hpp"
#include "binding/meta/successive_halving_doc.hpp"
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
    successive_halving_search_cv_doc,
};

}  // namespace

void bind_hyperband(PyObject* module) { add_class(module, search_class); }

}  // namespace velmoran::bind
