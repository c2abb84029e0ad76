// Gradient boosting and histogram gradient boosting, added by bind_ensemble.
#pragma once

#include "binding/py/python.hpp"

namespace velmoran::bind {

// GradientBoostingClassifier, then GradientBoostingRegressor.
void add_gradient_boosting(PyObject* module);
// HistGradientBoostingClassifier, then HistGradientBoostingRegressor.
void add_hist_gradient_boosting(PyObject* module);

}  // namespace velmoran::bind
