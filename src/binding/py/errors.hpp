// Raising Python exceptions from binding code, and the one boundary that turns
// everything thrown below it into a Python exception.
#pragma once

#include <new>
#include <string>

#include "binding/py/gil.hpp"
#include "binding/py/ref.hpp"
#include "core/base/fault.hpp"
#include "core/base/result.hpp"

namespace velmoran::py {

// Thrown once a Python exception is set; the boundary returns NULL for it.
struct ErrorAlreadySet {};

[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise_current();  // a CPython call failed and set the error
inline PyObject* checked(PyObject* p) {
    if (p == nullptr) raise_current();
    return p;
}
inline Ref checked_ref(PyObject* p) { return Ref::steal(checked(p)); }

// Which exception a state-encoding failure raises: RuntimeError for most
// classes, ValueError for the four classes at the module root.
enum class EncodingErrors { runtime_error, value_error };

// Raises the error's message as the exception of its kind. An error that holds
// an exception of the caller's code raises that one itself when it ends a call
// unchanged (see ends_call_unchanged), else the message with it as __cause__.
[[noreturn]] void raise_error(const Error& error, EncodingErrors encoding = EncodingErrors::runtime_error);

// Whether an exception is one that no wrapping may turn into another: anything
// not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit) and MemoryError.
bool ends_call_unchanged(PyObject* exception);
// The same for the pending exception.
bool pending_ends_call_unchanged();

// Takes the pending Python exception, with its traceback, into an error whose
// message is `prefix` then "{type's qualified name}: {str()}" (only the str()
// without `with_type`), for a core to hand back through its results.
Error take_python_error(const std::string& prefix, bool with_type = true);

template <class T>
T unwrap(Result<T>&& result, EncodingErrors encoding = EncodingErrors::runtime_error) {
    if (!result.ok()) raise_error(result.error(), encoding);
    return std::move(result).value();
}
inline void unwrap(Status&& status, EncodingErrors encoding = EncodingErrors::runtime_error) {
    if (!status.ok()) raise_error(status.error(), encoding);
}

// The module's exception for internal faults, derived from BaseException.
PyObject* internal_fault_type();

// Sets the Python exception for whatever `body` threw: internal faults (and any
// other C++ exception) become the fault exception after the fault line is
// written to standard error; std::bad_alloc becomes MemoryError.
void set_error_from_exception() noexcept;

// Runs an entry point's body; returns `fallback` with a Python error set when it throws.
// A thread that the interpreter ends at shutdown somewhere below that ran Python code
// outside stopped_at_shutdown stops here instead of aborting the process.
template <class F, class R = std::invoke_result_t<F>>
R guarded(F&& body, R fallback = R{}) noexcept {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        wait_for_process_end();
    } catch (...) {
        set_error_from_exception();
        return fallback;
    }
}

}  // namespace velmoran::py
