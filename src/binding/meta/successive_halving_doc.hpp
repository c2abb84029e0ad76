// What help() shows of SuccessiveHalvingSearchCV (see binding/py/doc.hpp); included by
// successive_halving_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

// Help text for users on four points: how each candidate receives its settings and why a string
// setting is refused with TypeError; that candidates are ranked on the rows they were just trained
// on, so best_score_ reads higher than a held-out score (the diabetes figures show the gap); that
// a classifier's first partial_fit is given every label of y; and how errors and non-finite values
// reach the user's estimator.
inline const char* const search_notes =
    "Each candidate is a copy of estimator given its settings through set_params: as one\n"
    "dict of floats when set_params takes one argument, as keywords to a\n"
    "set_params(**params) such as scikit-learn's, with whole numbers as int (max_iter=50)\n"
    "and booleans as bool (fit_intercept=False). Grid values are numbers, booleans among\n"
    "them: a string (loss=\"hinge\") is refused with TypeError, as every setting is kept\n"
    "as a number, the only kind this module's set_params takes. Give a text setting to\n"
    "the estimator you pass instead, one search per text value.\n"
    "It then gets one partial_fit per stage and the winner one more on all the rows: for\n"
    "scikit-learn's MLPRegressor, one epoch each.\n"
    "Each stage scores every candidate on the rows it was just trained on, and best_score_\n"
    "is the winner's score on all the rows of fit, so the candidates that fit their rows\n"
    "most closely go through and best_score_ overstates. On scikit-learn's diabetes data\n"
    "(310 rows fitted, 132 held out, X and y standardised; its MLPRegressor with 32 hidden\n"
    "units over alpha 1e-4, 1e-2, 1 and learning_rate_init 0.01, 0.03, 0.1;\n"
    "min_resources=30), best_score_ is 0.34 to 0.45 while the winner's R^2 on the held-out\n"
    "rows is 0.09 to 0.36 (three splits, two seeds). Score best_estimator_ on rows kept out\n"
    "of fit, and compare candidates by cross-validation where their ranking matters.\n"
    "An estimator whose partial_fit takes classes (a classifier) is given every label of y\n"
    "on its first partial_fit, so a stage prefix missing some labels does not drop them:\n"
    "this module's SGDClassifier and scikit-learn's, over alpha on the digits, then learn\n"
    "all ten classes (0.91 to 0.94 held out).\n"
    "min_resources above the number of rows is refused, as no stage could compare settings.\n"
    "\nX and y reach your estimator as they are, NaN and infinity included: it decides\n"
    "what they mean.\n"
    "\nAn exception your estimator raises ends the call: KeyboardInterrupt, SystemExit,\n"
    "GeneratorExit and MemoryError as themselves, any other as ValueError with it as\n"
    "__cause__. A fit that fails or is interrupted leaves the object as it was.\n";

// By the description's rule, the example's three alpha settings share 90 rows with
// min_resources=30 and factor=3. The first stage trains all three on rows 0 to 29. Only 3 / 3 = 1
// candidate goes on, and that winner gets one more partial_fit on all 90 rows. best_score_ is then
// its score on those same 90 rows, which is why the example only checks that it is above 0.5.
inline const py::ClassDoc successive_halving_search_cv_doc{
    .summary = "Search settings of an incremental estimator by successive halving.",
    .description =
        "fit gives each setting of param_grid its own copy of estimator and trains them all with\n"
        "partial_fit on a growing prefix of the rows (min_resources, then factor times more):\n"
        "after each stage only the best 1/factor go on. The winner is trained once more on all rows.",
    .parameters =
        {
            {"estimator", "object",
             "The estimator to copy (copy.deepcopy); its copies need set_params, partial_fit(X, y)\n"
             "and score(X, y) returning a number. It is never trained itself."},
            {"param_grid", "list of dict of str to number",
             "One dict of settings per candidate, read once at construction."},
            {"min_resources", "int", "Rows of the first stage: the first min_resources rows of X."},
            {"factor", "int", "Each stage keeps 1/factor of the candidates and uses factor times the rows."},
        },
    .attributes =
        {
            {"best_score_", "float", "The winner's score on all rows of the last fit; -inf before fit."},
            {"best_estimator_", "object or None",
             "The winning copy, trained on all rows (the object itself, not a copy); None before fit."},
        },
    .methods =
        {
            {"fit",
             "Run the search and keep the winner.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, copied first."},
              {"y", "ndarray of float64, shape (n_samples,)", "Targets."}}},
        },
    .notes = search_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SGDRegressor, SuccessiveHalvingSearchCV\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> X = rng.normal(size=(90, 3))\n"
        ">>> y = X @ np.array([1.0, 2.0, -1.0]) + 0.1 * rng.normal(size=90)\n"
        ">>> grid = [{\"alpha\": 1e-4}, {\"alpha\": 1e-2}, {\"alpha\": 0.5}]\n"
        ">>> search = SuccessiveHalvingSearchCV(SGDRegressor(), grid, min_resources=30, factor=3)\n"
        ">>> search.fit(X, y)\n"
        ">>> type(search.best_estimator_).__name__\n"
        "'SGDRegressor'\n"
        ">>> search.best_score_ > 0.5\n"
        "True\n",
};

}  // namespace velmoran::bind
