// The linear models' Python classes that other bindings build objects of.
#pragma once

#include "binding/py/class.hpp"
#include "core/linear/sgd.hpp"

namespace velmoran::bind {

// SGDClassifier, for bindings that wrap a core model they built (`wrap`).
extern const py::ClassDef<SGDClassifier> sgd_classifier_class;

}  // namespace velmoran::bind
