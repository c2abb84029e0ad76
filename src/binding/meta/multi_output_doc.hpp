// What help() shows of MultiOutputRegressor (see binding/py/doc.hpp); included by
// multi_output_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// The quoted refusal carries the prefix PyEstimator::predict adds when the returned value is not a
// 1-D float64 array. The deepcopy failure carries PyEstimator::copy's prefix. The read-only X
// matches SharedRows: a view of the caller's array when it is C-contiguous, else a C-order copy,
// with NPY_ARRAY_WRITEABLE cleared on either. Targets reach fit through vector_copy, hence one
// copy per column.
inline const char* const multi_output_notes =
    "Your estimator's predict must return a 1-D float64 NumPy array, one value per row:\n"
    "float32, integers, a Python list or an (n, 1) column are refused with ValueError\n"
    "(\"Failed to extract 1-D float64 array: type mismatch: expected an array of float64,\n"
    "got float32\"), where scikit-learn's MultiOutputRegressor takes all four. Wrap such an\n"
    "estimator in a class whose predict returns np.asarray(p, dtype=np.float64).ravel() of\n"
    "the inner prediction p.\n"
    "\n"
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

// Shared by the fit and predict entries, since both hand X to the estimators in the same read-only
// form.
inline const py::ArgDoc multi_output_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                                       "Rows, handed to every estimator as one read-only array."};

// The example's targets are 2x + 1 and -x, so at x = 4 the two copies predict 9 and -4, in column
// order. estimators lists the fitted copies in that same order and is [] before fit.
inline const py::ClassDoc multi_output_regressor_doc{
    .summary = "Fit one copy of a single-output regressor per target column.",
    .description =
        "fit deep-copies estimator once per column of y and fits copy j on X and column j;\n"
        "predict stacks the copies' predictions as the columns of its result.",
    .parameters =
        {
            {"estimator", "object",
             "A regressor with fit(X, y) and predict(X) that copy.deepcopy can copy; None\n"
             "(the default) is refused by fit."},
        },
    .attributes =
        {
            {"estimators", "list of object",
             "The fitted copies, one per column of y, in column order (the objects themselves);\n"
             "[] before fit."},
        },
    .methods =
        {
            {"fit",
             "Fit one copy of estimator per column of y.",
             {multi_output_X, {"y", "ndarray of float64, shape (n_samples, n_outputs)", "Targets, one column each."}}},
            {"predict",
             "Predict every target of each row.",
             {multi_output_X},
             {{"", "ndarray of float64, shape (n_samples, n_outputs)", "Column j from the j-th copy."}}},
        },
    .notes = multi_output_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LinearRegression, MultiOutputRegressor\n"
        ">>> X = np.array([[0.0], [1.0], [2.0], [3.0]])\n"
        ">>> Y = np.c_[2.0 * X[:, 0] + 1.0, -X[:, 0]]\n"
        ">>> model = MultiOutputRegressor(LinearRegression())\n"
        ">>> model.fit(X, Y)\n"
        ">>> len(model.estimators)\n"
        "2\n"
        ">>> print(np.round(model.predict(np.array([[4.0]])), 3))\n"
        "[[ 9. -4.]]\n",
};

}  // namespace velmoran::bind
