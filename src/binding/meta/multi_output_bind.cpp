// MultiOutputRegressor over a single-output estimator supplied from Python.
#include "binding/meta/multi_output_doc.hpp"
#include "binding/meta/py_estimator.hpp"
#include "binding/py/module.hpp"
#include "core/meta/multi_output.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using Regressor = meta::MultiOutputRegressor<PyEstimator>;

// Every estimator reads the one read-only X; each gets its own copy of its target column.
// The constructor takes estimator=None, its default; fit refuses it before any copy.
Status fit(Regressor& self, const MatrixArg<double>& X, MatrixView<double> Y) {
    if (self.estimator.object().get() == Py_None)
        return fail(
            "MultiOutputRegressor needs an estimator to fit, and estimator is None: pass one, "
            "as in MultiOutputRegressor(Ridge())");
    return self.fit(SharedRows(X), Y);
}

Result<NdArray<double, 2>> predict(const Regressor& self, const MatrixArg<double>& X) {
    return self.predict(SharedRows(X));
}

Ref estimators(const Regressor& self) {
    Ref list = checked_ref(PyList_New(0));
    for (const PyEstimator& e : self.estimators)
        if (PyList_Append(list.get(), e.object().get()) < 0) raise_current();
    return list;
}

const ClassDef<Regressor> regressor_class{"MultiOutputRegressor",
                                          init(arg<"estimator", &Regressor::estimator>("None")),
                                          {
                                              method<"fit", &fit>("X", "y"),
                                              method<"predict", &predict>("X"),
                                              getter<"estimators", &estimators>(),
                                          },
                                          multi_output_regressor_doc};

}  // namespace

void bind_multi_output(PyObject* module) { add_class(module, regressor_class); }

}  // namespace velmoran::bind
