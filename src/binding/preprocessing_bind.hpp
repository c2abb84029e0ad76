// The four root classes, added by the module body itself.
#pragma once

#include "binding/py/python.hpp"

namespace velmoran::bind {

void add_standard_scaler(PyObject* module);

}  // namespace velmoran::bind
