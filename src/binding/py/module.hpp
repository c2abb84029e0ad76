// Adding names to the module: every name is appended to `__all__`, then set as
// a module attribute. A failure raises (ErrorAlreadySet) and ends the
// registration.
#pragma once

#include "binding/py/class.hpp"

namespace velmoran::py {

void add_name(PyObject* module, const char* name, PyObject* object);

// A module function from its static definition, added under its __name__.
void add_function(PyObject* module, PyMethodDef* definition);

template <class T>
void add_class(PyObject* module, const ClassDef<T>& cls, const char* python_name = nullptr) {
    add_name(module, python_name ? python_name : cls.name(), reinterpret_cast<PyObject*>(cls.type()));
}

// The vectorcall entry of a module function: Fn(Call&) returns anything to_python takes.
template <Name N, auto Fn>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded(
        [&]() -> PyObject* {
            Call call(N.text, nullptr, args, nargs, kwnames);
            Ref result = call_body([&]() -> decltype(auto) { return Fn(call); });
            check(call.parsed(), "function body did not read its arguments");
            return result.release();
        },
        static_cast<PyObject*>(nullptr));
}

// A static definition of a module function; `signature` is the parameter list.
template <Name N, auto Fn>
PyMethodDef* function(const char* signature) {
    static PyMethodDef definition{N.text, as_cfunction(&function_entry<N, Fn>), METH_FASTCALL | METH_KEYWORDS,
                                  keep(std::string(N.text) + signature + "\n--\n\n")};
    return &definition;
}

}  // namespace velmoran::py
