// The callback seam: an estimator object supplied from Python, driven by the
// meta-estimator cores through their operation sets. Every operation runs with
// the interpreter lock held (taken if the calling thread lacks it), hands the
// object fresh NumPy copies of its data (the samples of `fit` and `predict`:
// a read-only array shared by every estimator of the call), and turns a Python
// exception into the message "Python error: {type}: {text}".
#pragma once

#include <vector>

#include "binding/py/dict.hpp"
#include "binding/py/numpy.hpp"
#include "core/base/row_major.hpp"
#include "core/meta/estimator_ops.hpp"

namespace velmoran::bind {

// A row-major copy of the caller's array, taken before any estimator runs, so
// that an estimator changing the caller's array cannot change what others see.
struct OwnedMatrix {
    std::vector<double> values;
    MatrixView<double> view;
    explicit OwnedMatrix(MatrixView<double> X)
        : values(row_major_copy(X)), view{values.data(), X.rows, X.cols, std::ptrdiff_t(X.cols), 1} {}
};

// The caller's X as every estimator of one call receives it: a read-only NumPy
// array over the caller's own rows when they are row-major, else over one
// row-major copy. Read-only, so that no estimator can change what the others
// see, and no copy per estimator: X is often the largest thing in the process.
struct SharedRows {
    py::Ref array;
    std::size_t rows = 0, cols = 0;
    explicit SharedRows(const py::MatrixArg<double>& X);
};

class PyEstimator {
public:
    using Samples = SharedRows;

    PyEstimator() = default;  // stands for None
    explicit PyEstimator(py::Ref object) : object_(std::move(object)) {}

    // A new reference to the object itself.
    py::Ref object() const;

    // copy.deepcopy of the object.
    Result<PyEstimator> copy() const;
    Result<PyEstimator> clone() const { return copy(); }

    Status set_params(const meta::ParamMap& params);
    // `classes` reaches the object's partial_fit as the keyword `classes` when
    // its signature names such a parameter (a classifier); otherwise it is dropped.
    Status partial_fit(MatrixView<double> X, VectorView<double> y, const std::vector<double>* classes);
    Result<double> score(MatrixView<double> X, VectorView<double> y);
    Status fit(const SharedRows& X, VectorView<double> y);
    Result<std::vector<double>> predict(const SharedRows& X) const;

private:
    py::Ref object_;
};

}  // namespace velmoran::bind

namespace velmoran::py {

// Any object; nothing is checked until it is called.
template <>
struct From<bind::PyEstimator> {
    static bind::PyEstimator convert(PyObject* o) { return bind::PyEstimator(Ref::borrow(o)); }
};

// A dict of str to numbers, kept in the dict's own order; a boolean is kept as
// 1 or 0 marked as one.
template <>
struct From<meta::ParamMap> {
    static meta::ParamMap convert(PyObject* o) {
        meta::ParamMap map;
        for_each_item<std::string, PyObject*>(DictItems{dict_items(o)}, [&](std::string key, PyObject* value) {
            map.entries.push_back({std::move(key), from_python<double>(value), is_boolean(value)});
        });
        return map;
    }
};

}  // namespace velmoran::py
