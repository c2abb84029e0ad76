// The four root classes, added by the module body itself.
#pragma once

#include "binding/py/python.hpp"

namespace velmoran::bind {

void add_standard_scaler(PyObject* module);
void add_min_max_scaler(PyObject* module);
void add_label_encoder(PyObject* module);
void add_one_hot_encoder(PyObject* module);

}  // namespace velmoran::bind
