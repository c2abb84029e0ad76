// `to_onnx($self, filepath)` of the classes that offer an ONNX export: it writes
// the 22-byte placeholder, whatever the model holds.
#pragma once

#include <string>

#include "binding/py/class.hpp"
#include "core/base/file_write.hpp"

namespace velmoran::bind {

template <class T>
void write_onnx(const T&, py::Call& call) {
    auto [path] = call.args(py::arg<std::string>("filepath"));
    py::unwrap(write_onnx_placeholder(path));
}

template <class T>
py::Member to_onnx() {
    return py::method<"to_onnx", &write_onnx<T>>("($self, filepath)");
}

}  // namespace velmoran::bind
