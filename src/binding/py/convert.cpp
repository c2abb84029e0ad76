/*
 * Implements the non-template conversions: Python objects to integers, floats, bools, text and
 * file paths, plus the type names used in error messages and the shape checks the templates call.
 * A failed conversion raises a Python exception. The name helpers fall back to fixed text instead,
 * so building a message cannot fail. Integers pass through __index__, so NumPy integers are taken
 * and floats are not.
 */
#include "binding/py/convert.hpp"

namespace velmoran::py {

// Both an empty Ref (the call that made it failed) and a failed UTF-8 encoding give `fallback`;
// clearing the error keeps it from lingering while the message is raised. Passing the size keeps
// embedded NUL characters.
std::string text_or(Ref str, const char* fallback) {
    Py_ssize_t size = 0;
    const char* text = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return fallback;
    }
    return std::string(text, static_cast<std::size_t>(size));
}

std::string text_of(PyObject* o) { return text_or(Ref::steal(PyObject_Str(o)), "<unprintable>"); }

std::string type_name(PyObject* o) { return type_name_of(Py_TYPE(o)); }

std::string type_name_of(PyTypeObject* type) { return text_or(Ref::steal(PyType_GetName(type)), "object"); }

// numpy.ndarray has __module__ "numpy" and gives "numpy.ndarray"; list has "builtins" and gives
// "list". A missing or non-str __module__ gives the bare name.
std::string qualified_type_name(PyTypeObject* type) {
    PyObject* object = reinterpret_cast<PyObject*>(type);
    const std::string name = text_or(Ref::steal(PyType_GetQualName(type)), "object");
    Ref module = Ref::steal(PyObject_GetAttrString(object, "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        PyErr_Clear();
        return name;
    }
    const std::string module_name = text_or(std::move(module), "builtins");
    return module_name == "builtins" ? name : module_name + "." + name;
}

void raise_expected(const std::string& expected, PyObject* o) {
    raise(PyExc_TypeError, "expected " + expected + ", got " + qualified_type_name(Py_TYPE(o)));
}

// PyArray_IsScalar(o, Bool) matches NumPy's boolean scalar, numpy.bool_.
bool is_boolean(PyObject* o) { return PyBool_Check(o) || PyArray_IsScalar(o, Bool); }

bool From<bool>::convert(PyObject* o) {
    // True and False are singletons, so identity decides a Python bool; a NumPy bool goes through
    // PyObject_IsTrue, where -1 means an error.
    if (PyBool_Check(o)) return o == Py_True;
    if (is_boolean(o)) {
        int truth = PyObject_IsTrue(o);
        if (truth < 0) raise_current();
        return truth == 1;
    }
    raise_expected("bool", o);
}

// o as a Python int, through its __index__.
Ref index_of(PyObject* o) {
    // Checking first turns floats and strs into "expected an integer" before PyNumber_Index runs.
    if (!PyIndex_Check(o)) raise_expected("an integer", o);
    return checked_ref(PyNumber_Index(o));
}

bool is_negative(PyObject* index) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (number == -1 && PyErr_Occurred()) raise_current();
    // The flag is -1 below the long long range and +1 above it: -2**70 counts as negative, while
    // 2**70 does not and is left to the later conversion.
    return overflow < 0 || (overflow == 0 && number < 0);
}

std::uint64_t to_u64(PyObject* o) {
    Ref index = index_of(o);
    // The sign is tested first, so -3 gives the ValueError "a count must be at least 0, got -3"
    // rather than PyLong_AsUnsignedLongLong's OverflowError.
    if (is_negative(index.get()))
        raise(PyExc_ValueError,
              std::string(negative_count_subject) + " must be at least 0, got " + text_of(index.get()));
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // 2**64-1 is also returned as -1 cast to unsigned, so only a pending error marks failure.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_current();
    return v;
}

std::int64_t to_i64(PyObject* o) {
    Ref index = index_of(o);
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) raise_current();
    return v;
}

double From<double>::convert(PyObject* o) {
    // What float() takes without a str: a float, an integer, an object with __float__.
    const bool real = PyFloat_Check(o) || PyIndex_Check(o) ||
                      PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__float__");
    if (!real) raise_expected("a real number", o);
    double v = PyFloat_AsDouble(o);
    // -1.0 is a valid result, so only a pending error marks failure.
    if (v == -1.0 && PyErr_Occurred()) raise_current();
    return v;
}

std::string From<std::string>::convert(PyObject* o) {
    if (!PyUnicode_Check(o)) raise_expected("str", o);
    Py_ssize_t size = 0;
    // Fails for text that has no UTF-8 form, such as a lone surrogate.
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (text == nullptr) raise_current();
    return std::string(text, static_cast<std::size_t>(size));
}

FilePath From<FilePath>::convert(PyObject* o) {
    // os.fspath, then the file system's encoding; a NUL byte is kept, so that
    // opening the file gives its own error.
    Ref path = checked_ref(PyOS_FSPath(o));
    // bytes from os.fspath are kept as given; a str is encoded with the file system encoding.
    Ref bytes = PyBytes_Check(path.get()) ? std::move(path) : checked_ref(PyUnicode_EncodeFSDefault(path.get()));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) raise_current();
    return {std::string(data, static_cast<std::size_t>(size))};
}

Py_ssize_t sequence_length(PyObject* o) {
    // A str is itself a sequence, so it is refused before the general check.
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "a str cannot be read as a sequence of values");
    if (!PySequence_Check(o)) raise_expected("a sequence", o);
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) raise_current();
    return n;
}

void refuse_rows_as_columns(PyObject* o) {
    Ref ndim = Ref::steal(PyObject_GetAttrString(o, "ndim"));
    if (!ndim) {
        if (pending_ends_call_unchanged()) throw ErrorAlreadySet{};  // an interrupt met while looking
        return PyErr_Clear();
    }
    // An ndim that is not an int counts as 0 and passes. A NumPy array of shape (100, 3) has ndim
    // 2 and raises "got a 2-D array".
    const long dims = PyLong_Check(ndim.get()) ? PyLong_AsLong(ndim.get()) : 0;
    if (dims >= 2)
        raise(PyExc_TypeError, "a list of columns is expected, got a " + std::to_string(dims) +
                                   "-D array: pass list(X.T) for an array of rows x columns, list(X) for "
                                   "one row per column");
}

void check_pair(PyObject* o) {
    // A tuple subclass passes; (1, 2, 3) raises "expected a tuple of length 2, got a tuple of
    // length 3".
    if (!PyTuple_Check(o)) raise_expected("tuple", o);
    Py_ssize_t n = PyTuple_Size(o);
    if (n != 2) raise(PyExc_ValueError, "expected a tuple of length 2, got a tuple of length " + std::to_string(n));
}

// The bytes are copied into a new object; an empty vector gives b''.
Ref to_bytes(const std::vector<std::uint8_t>& bytes) {
    return checked_ref(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
}

}  // namespace velmoran::py
