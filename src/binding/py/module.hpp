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

// The entry of a module function bound to a core function, as methods are.
template <Name N, auto Fn, bool AsArray>
struct BoundFunction {
    using BindingType = Binding<typename FreeFunctionParams<decltype(Fn)>::type>;
    static inline const BindingType* binding = nullptr;

    static PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded(
            [&]() -> PyObject* {
                Call call(N.text, nullptr, args, nargs, kwnames);
                using Params = typename FreeFunctionParams<decltype(Fn)>::type;
                return read_call_convert<Params, AsArray>(call, *binding, Fn).release();
            },
            static_cast<PyObject*>(nullptr));
    }
};

// A static definition of a module function: Fn is a core function whose
// parameters `options` name in order (`star("name")` for a first VarArgs
// parameter), with `release_gil` and `as_array` as for methods; the text
// signature is made of the parameters.
template <Name N, auto Fn, class... Options>
PyMethodDef* function(Options... options) {
    using Entry = BoundFunction<N, Fn, wants_array<Options...>>;
    const char* problem =
        keep_binding<Entry>(make_binding<typename FreeFunctionParams<decltype(Fn)>::type>(Borrow::none, options...));
    if (problem != nullptr) fault(std::string(N.text) + ": " + problem);
    const PyCFunction entry = as_cfunction(&Entry::entry);
    const auto signature = signature_text(nullptr, options...);
    if (!signature) fault(std::string(N.text) + ": a default has no spelling: give it one");
    static PyMethodDef definition = method_def(N.text, entry, *signature);
    return &definition;
}

}  // namespace velmoran::py
