#include "binding/meta/py_estimator.hpp"

#include <cmath>

#include "binding/py/gil.hpp"

namespace velmoran::bind {
namespace {

using py::HeldGil;
using py::Ref;

Error python_error() { return py::take_python_error("Python error: "); }

// At the start of every callback: an exception left pending, or a signal that
// arrived while the core worked between callbacks (its handler runs here), ends
// the core's work before the next call into the estimator.
Status callback_ready() {
    if (PyErr_Occurred() || PyErr_CheckSignals() < 0) return python_error();
    return {};
}

// Clears an exception of an inspection that merely could not read what it
// looked for; an interrupt, an exit or MemoryError stays pending and is thrown.
void clear_unreadable() {
    if (py::pending_ends_call_unchanged()) throw py::ErrorAlreadySet{};
    PyErr_Clear();
}

// New arrays from NumPy's own allocator (which asks for huge pages on big
// buffers, as the estimators' numerics expect), filled on the calling thread.
Ref new_array(int ndim, const npy_intp* shape) {
    return py::checked_ref(PyArray_SimpleNew(ndim, const_cast<npy_intp*>(shape), NPY_FLOAT64));
}

Ref matrix_copy(MatrixView<double> X) {
    const npy_intp shape[2] = {npy_intp(X.rows), npy_intp(X.cols)};
    Ref array = new_array(2, shape);
    auto out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j) out[i * X.cols + j] = X(i, j);
    return array;
}

Ref vector_copy(VectorView<double> y) {
    const npy_intp shape[1] = {npy_intp(y.size)};
    Ref array = new_array(1, shape);
    auto out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    for (std::size_t i = 0; i < y.size; ++i) out[i] = y[i];
    return array;
}

// obj.name(*args, **kwargs) (kwargs may be null), or the Python error.
template <class... A>
Result<Ref> call_method_with(PyObject* obj, const char* name, PyObject* kwargs, const A&... args) {
    Ref method = Ref::steal(PyObject_GetAttrString(obj, name));
    if (!method) return python_error();
    Ref positional = Ref::steal(PyTuple_Pack(sizeof...(A), args.get()...));
    if (!positional) return python_error();
    Ref result =
        Ref::steal(py::stopped_at_shutdown([&] { return PyObject_Call(method.get(), positional.get(), kwargs); }));
    if (!result) return python_error();
    return result;
}

// obj.name(args...), or the Python error.
template <class... A>
Result<Ref> call_method(PyObject* obj, const char* name, const A&... args) {
    return call_method_with(obj, name, nullptr, args...);
}

// The parameters of obj.method's signature (a mapping of name to
// inspect.Parameter), or null, with no error pending, when it cannot be read.
Ref parameters_of(PyObject* obj, const char* method) {
    Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
    Ref bound = inspect ? Ref::steal(PyObject_GetAttrString(obj, method)) : Ref();
    Ref signature = bound ? Ref::steal(py::stopped_at_shutdown(
                                [&] { return PyObject_CallMethod(inspect.get(), "signature", "O", bound.get()); }))
                          : Ref();
    Ref parameters = signature ? Ref::steal(PyObject_GetAttrString(signature.get(), "parameters")) : Ref();
    if (!parameters) clear_unreadable();
    return parameters;
}

// Whether obj.method's signature names the parameter; an object whose signature
// cannot be read is taken not to.
bool takes_parameter(PyObject* obj, const char* method, const char* parameter) {
    Ref parameters = parameters_of(obj, method);
    Ref name = parameters ? Ref::steal(PyUnicode_FromString(parameter)) : Ref();
    const int found = name ? PySequence_Contains(parameters.get(), name.get()) : -1;
    if (found < 0 && parameters) clear_unreadable();
    return found == 1;
}

// Whether obj.method takes keywords only, as set_params(self, **params) does:
// it has a ** parameter and none that a positional argument could fill. An
// object whose signature cannot be read is taken to take one positional dict.
bool takes_keywords_only(PyObject* obj, const char* method) {
    enum Kind : long { positional_only, positional_or_keyword, var_positional, keyword_only, var_keyword };
    Ref parameters = parameters_of(obj, method);
    Ref values = parameters ? Ref::steal(PyObject_CallMethod(parameters.get(), "values", nullptr)) : Ref();
    Ref items = values ? Ref::steal(PySequence_List(values.get())) : Ref();
    if (!items) {
        if (parameters) clear_unreadable();
        return false;
    }
    bool keywords = false;
    for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
        Ref kind = Ref::steal(PyObject_GetAttrString(PyList_GetItem(items.get(), i), "kind"));
        const long k = kind ? PyLong_AsLong(kind.get()) : -1;
        if (k == -1 && PyErr_Occurred()) {
            clear_unreadable();
            return false;
        }
        if (k == positional_only || k == positional_or_keyword || k == var_positional) return false;
        keywords = keywords || k == var_keyword;
    }
    return keywords;
}

// A setting for a keyword set_params, of the type such estimators check: a
// boolean as a bool (fit_intercept=False), an integral value as an int (counts
// such as max_iter), any other as a float.
Ref keyword_value(const meta::Param& param) {
    if (param.boolean) return py::to_python(param.value != 0.0);
    const double value = param.value;
    const bool integral = std::isfinite(value) && value == std::trunc(value);
    return py::checked_ref(integral ? PyLong_FromDouble(value) : PyFloat_FromDouble(value));
}

}  // namespace

SharedRows::SharedRows(const py::MatrixArg<double>& X) : rows(X.view.rows), cols(X.view.cols) {
    auto caller = reinterpret_cast<PyArrayObject*>(X.owner.get());
    // A plain ndarray either way, as a copy would be, whatever subclass the caller passed.
    array = PyArray_IS_C_CONTIGUOUS(caller) ? py::checked_ref(PyArray_View(caller, nullptr, &PyArray_Type))
                                            : matrix_copy(X.view);
    PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(array.get()), NPY_ARRAY_WRITEABLE);
}

Ref PyEstimator::object() const { return Ref::borrow(object_ ? object_.get() : Py_None); }

Result<PyEstimator> PyEstimator::copy() const {
    HeldGil gil;
    VM_TRY(callback_ready());
    Ref module = Ref::steal(PyImport_ImportModule("copy"));
    if (!module) return py::take_python_error("Failed to import copy: ");
    Ref self = object();
    Ref copied = Ref::steal(
        py::stopped_at_shutdown([&] { return PyObject_CallMethod(module.get(), "deepcopy", "O", self.get()); }));
    if (!copied) return py::take_python_error("Failed to deepcopy estimator: ");
    return PyEstimator(std::move(copied));
}

// One dict of floats as the only argument, or, to a set_params(**params), the
// settings as keywords.
Status PyEstimator::set_params(const meta::ParamMap& params) {
    HeldGil gil;
    VM_TRY(callback_ready());
    try {
        const bool keywords = takes_keywords_only(object().get(), "set_params");
        Ref dict = py::checked_ref(PyDict_New());
        for (const meta::Param& param : params.entries) {
            Ref v = keywords ? keyword_value(param) : py::checked_ref(PyFloat_FromDouble(param.value));
            if (PyDict_SetItemString(dict.get(), param.name.c_str(), v.get()) < 0) py::raise_current();
        }
        if (keywords) VM_TRY(call_method_with(object().get(), "set_params", dict.get()));
        else VM_TRY(call_method(object().get(), "set_params", dict));
        return {};
    } catch (const py::ErrorAlreadySet&) {
        return python_error();
    }
}

Status PyEstimator::partial_fit(MatrixView<double> X, VectorView<double> y, const std::vector<double>* classes) {
    HeldGil gil;
    VM_TRY(callback_ready());
    try {
        Ref kwargs;
        if (classes && takes_parameter(object().get(), "partial_fit", "classes")) {
            kwargs = py::checked_ref(PyDict_New());
            if (PyDict_SetItemString(kwargs.get(), "classes", py::to_python(*classes).get()) < 0) py::raise_current();
        }
        VM_TRY(call_method_with(object().get(), "partial_fit", kwargs.get(), matrix_copy(X), vector_copy(y)));
        return {};
    } catch (const py::ErrorAlreadySet&) {
        return python_error();
    }
}

Result<double> PyEstimator::score(MatrixView<double> X, VectorView<double> y) {
    HeldGil gil;
    VM_TRY(callback_ready());
    try {
        auto result = call_method(object().get(), "score", matrix_copy(X), vector_copy(y));
        VM_TRY(result);
        Ref number = Ref::steal(PyNumber_Float(result->get()));  // what float() accepts, str included
        if (!number) return py::take_python_error("Extraction error: ");
        return PyFloat_AsDouble(number.get());
    } catch (const py::ErrorAlreadySet&) {
        return python_error();
    }
}

Status PyEstimator::fit(const SharedRows& X, VectorView<double> y) {
    HeldGil gil;
    VM_TRY(callback_ready());
    try {
        VM_TRY(call_method(object().get(), "fit", X.array, vector_copy(y)));
        return {};
    } catch (const py::ErrorAlreadySet&) {
        return python_error();
    }
}

Result<std::vector<double>> PyEstimator::predict(const SharedRows& X) const {
    HeldGil gil;
    VM_TRY(callback_ready());
    auto result = call_method(object().get(), "predict", X.array);
    VM_TRY(result);
    try {
        auto values = py::from_python<py::VectorArg<double>>(result->get());
        std::vector<double> out(values.view.size);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = values.view[i];
        return out;
    } catch (const py::ErrorAlreadySet&) {
        return py::take_python_error("Failed to extract 1-D float64 array: ", false);
    }
}

}  // namespace velmoran::bind
