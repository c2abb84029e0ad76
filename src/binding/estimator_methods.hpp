// Methods that several estimator classes share, written once.
#pragma once

#include <string>

#include "binding/py/class.hpp"
#include "binding/py/gil.hpp"
#include "core/base/file_write.hpp"

namespace velmoran::bind {

// predict($self, X): the core's predict(X) without the interpreter lock.
template <class Model>
py::Ref predict(const Model& model, py::Call& call) {
    auto [X] = call.args(py::arg<py::MatrixArg<double>>("X"));
    return py::to_python(py::unwrap(py::without_gil([&] { return model.predict(X.view); })));
}

// to_onnx($self, filepath) writes the 22-byte placeholder, whatever the model holds.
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
