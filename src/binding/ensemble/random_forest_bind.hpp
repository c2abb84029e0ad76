// The random forests, the first classes of the ensemble registration step.
#pragma once

#include "binding/py/python.hpp"

namespace velmoran::bind {

// Adds RandomForestClassifier, then RandomForestRegressor.
void add_random_forests(PyObject* module);

}  // namespace velmoran::bind
