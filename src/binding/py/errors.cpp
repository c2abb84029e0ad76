#include "binding/py/errors.hpp"

#include <cstdio>
#include <exception>

#include "binding/py/convert.hpp"
#include "binding/py/gil.hpp"

namespace velmoran::py {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw ErrorAlreadySet{};
}

void raise_current() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw ErrorAlreadySet{};
}

namespace {

// OSError(errno, text, filename): Python picks the subclass that matches errno
// (FileNotFoundError, PermissionError, IsADirectoryError ...).
[[noreturn]] void raise_os_error(const Error& error) {
    Ref text =
        checked_ref(PyUnicode_DecodeUTF8(error.text.data(), static_cast<Py_ssize_t>(error.text.size()), "replace"));
    Ref filename = error.path.empty() ? Ref::borrow(Py_None)
                                      : checked_ref(PyUnicode_DecodeFSDefaultAndSize(
                                            error.path.data(), static_cast<Py_ssize_t>(error.path.size())));
    Ref exception =
        checked_ref(PyObject_CallFunction(PyExc_OSError, "iOO", error.os_errno, text.get(), filename.get()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
    throw ErrorAlreadySet{};
}

// The exception a callback raised, held by an error as an opaque owner; the
// last owner may go on any thread, so the release takes the interpreter lock.
std::shared_ptr<void> hold_exception(Ref exception) {
    return std::shared_ptr<void>(exception.release(), [](void* p) {
        HeldGil gil;
        Py_DECREF(static_cast<PyObject*>(p));
    });
}

// The pending exception, normalised, its traceback attached to it.
Ref take_pending() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
}

// Raises `message` as `type` with `cause` as its __cause__, as `raise type(message) from cause` does.
[[noreturn]] void raise_from(PyObject* type, const std::string& message, PyObject* cause) {
    Ref text = checked_ref(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    Ref exception = checked_ref(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
    PyException_SetCause(exception.get(), Ref::borrow(cause).release());
    PyErr_SetObject(type, exception.get());
    throw ErrorAlreadySet{};
}

// Raises the exception itself again, with the traceback it was raised with.
[[noreturn]] void raise_again(PyObject* exception) {
    PyErr_Restore(Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception))).release(),
                  Ref::borrow(exception).release(), PyException_GetTraceback(exception));
    throw ErrorAlreadySet{};
}

}  // namespace

bool ends_call_unchanged(PyObject* exception) {
    return !PyErr_GivenExceptionMatches(exception, PyExc_Exception) ||
           PyErr_GivenExceptionMatches(exception, PyExc_MemoryError);
}

bool pending_ends_call_unchanged() {
    PyObject* pending = PyErr_Occurred();
    return pending != nullptr && ends_call_unchanged(pending);
}

Error take_python_error(const std::string& prefix, bool with_type) {
    Ref exception = take_pending();
    if (!exception) return fail(prefix + "<no exception>");
    Ref str = Ref::steal(PyObject_Str(exception.get()));
    // An interrupt that arrives while the text is read is the caller's, not part of the text.
    if (!str && pending_ends_call_unchanged()) exception = take_pending();
    std::string text = text_or(std::move(str), "<exception str() failed>");
    if (with_type) text = text_or(Ref::steal(PyType_GetQualName(Py_TYPE(exception.get()))), "<unknown>") + ": " + text;
    Error error = fail(prefix + text);
    error.raised = hold_exception(std::move(exception));
    return error;
}

void raise_error(const Error& error, EncodingErrors encoding) {
    if (auto raised = static_cast<PyObject*>(error.raised.get())) {
        if (ends_call_unchanged(raised)) raise_again(raised);
        PyObject* type = error.kind == ErrorKind::encoding && encoding == EncodingErrors::runtime_error
                             ? PyExc_RuntimeError
                             : PyExc_ValueError;
        raise_from(type, error.text, raised);
    }
    switch (error.kind) {
        case ErrorKind::message:
            raise(PyExc_ValueError, error.text);
        case ErrorKind::encoding:
            raise(encoding == EncodingErrors::value_error ? PyExc_ValueError : PyExc_RuntimeError, error.text);
        case ErrorKind::os:
            raise_os_error(error);
    }
    fault("unknown error kind");
}

PyObject* internal_fault_type() {
    // Built once per process; lives until the process ends.
    static PyObject* type =
        PyErr_NewExceptionWithDoc("velmoran._core.InternalFault",
                                  "An internal fault of the native engine: a broken precondition, not a usage error.",
                                  PyExc_BaseException, nullptr);
    return type;
}

namespace {

constexpr const char* kOutOfMemory =
    "Cannot allocate memory: the data or a size parameter needs more than this machine has";

void raise_fault(const std::string& message, const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    PyObject* type = internal_fault_type();
    PyErr_SetString(type != nullptr ? type : PyExc_SystemError, message.c_str());
}

}  // namespace

void set_error_from_exception() noexcept {
    try {
        throw;
    } catch (const ErrorAlreadySet&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const InternalFault& f) {
        raise_fault(f.what(), f.fault_line());
    } catch (const std::length_error& e) {
        // A container asked for more elements than it can hold: a size no machine holds.
        PyErr_Format(PyExc_MemoryError, "Cannot allocate memory: %s", e.what());
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
    } catch (const std::exception& e) {
        InternalFault f(e.what());
        raise_fault(f.what(), f.fault_line());
    } catch (...) {
        InternalFault f("unknown exception");
        raise_fault(f.what(), f.fault_line());
    }
}

}  // namespace velmoran::py
