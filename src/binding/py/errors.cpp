#include "binding/py/errors.hpp"

#include <cstdio>
#include <exception>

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

}  // namespace

void raise_error(const Error& error, EncodingErrors encoding) {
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
