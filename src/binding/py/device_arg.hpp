// The device text a model is given ("cpu", "cuda", ...), read as the kind it names.
#pragma once

#include "binding/py/convert.hpp"
#include "kernels/device.hpp"

namespace velmoran::py {

template <>
struct From<kernels::DeviceKind> {
    static kernels::DeviceKind convert(PyObject* o) {
        return kernels::device_from_string(From<std::string>::convert(o));
    }
};

}  // namespace velmoran::py
