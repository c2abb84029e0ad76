// MultiOutputRegressor over a single-output estimator supplied from Python.
#include "binding/meta/py_estimator.hpp"
#include "binding/py/module.hpp"
#include "core/meta/multi_output.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using Regressor = meta::MultiOutputRegressor<PyEstimator>;

// The data are copied first, so the estimators never see the caller's arrays.
Status fit(Regressor& self, MatrixView<double> X, MatrixView<double> Y) {
    return self.fit(OwnedMatrix(X).view, OwnedMatrix(Y).view);
}

Result<NdArray<double, 2>> predict(const Regressor& self, MatrixView<double> X) {
    return self.predict(OwnedMatrix(X).view);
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
                                          "X and y reach your estimator as they are, NaN and infinity\n"
                                          "included: it decides what they mean.\n"};

}  // namespace

void bind_multi_output(PyObject* module) { add_class(module, regressor_class); }

}  // namespace velmoran::bind
