// MultiOutputRegressor over a single-output estimator supplied from Python.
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

constexpr const char* multi_output_doc =
    "X and y reach your estimator as they are, NaN and infinity\n"
    "included: it decides what they mean.\n"
    "\n"
    "Every estimator reads one read-only X: your array itself when it is in C order (no\n"
    "copy), else one C-order copy. An estimator that writes into its X must copy it first\n"
    "(np.array(X)), and one that keeps X after fit sees later changes to your array. Each\n"
    "gets a copy of its own target column.\n"
    "\n"
    "fit copies the estimator you pass with copy.deepcopy, once per target column, so it\n"
    "wraps only objects that copy.deepcopy can copy. Of this module's regressors those are\n"
    "the ones that pickle: LinearRegression, Ridge, Lasso, SGDRegressor,\n"
    "DecisionTreeRegressor, RandomForestRegressor, GradientBoostingRegressor and\n"
    "HistGradientBoostingRegressor. KNeighborsRegressor and PLSRegression do not pickle:\n"
    "fit refuses them with \"Failed to deepcopy estimator: TypeError: cannot pickle ...\".\n"
    "\nAn exception your estimator raises ends the call: KeyboardInterrupt, SystemExit,\n"
    "GeneratorExit and MemoryError as themselves, any other as ValueError with it as\n"
    "__cause__. A fit that fails or is interrupted leaves the object as it was.\n";

const ClassDef<Regressor> regressor_class{"MultiOutputRegressor",
                                          init(arg<"estimator", &Regressor::estimator>("None")),
                                          {
                                              method<"fit", &fit>("X", "y"),
                                              method<"predict", &predict>("X"),
                                              getter<"estimators", &estimators>(),
                                          },
                                          multi_output_doc};

}  // namespace

void bind_multi_output(PyObject* module) { add_class(module, regressor_class); }

}  // namespace velmoran::bind
