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

// The vectorcall entry of a module function whose body Fn(Call&) reads its own
// arguments and returns anything to_python takes.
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

template <class F>
struct FreeFunction;
template <class R, class... P, bool E>
struct FreeFunction<R (*)(P...) noexcept(E)> {
    using Params = std::tuple<P...>;
};

// The entry of a module function bound to a core function, as methods are.
template <Name N, auto Fn, bool AsArray>
struct BoundFunction {
    using BindingType = Binding<typename FreeFunction<decltype(Fn)>::Params>;
    static inline const BindingType* binding = nullptr;

    static PyObject* entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded(
            [&]() -> PyObject* {
                Call call(N.text, nullptr, args, nargs, kwnames);
                using Params = typename FreeFunction<decltype(Fn)>::Params;
                return read_call_convert<Params, AsArray>(call, *binding, Fn).release();
            },
            static_cast<PyObject*>(nullptr));
    }
};

// A signature written out where the parameters cannot be named on the entry.
struct SignatureText {
    const char* text;
};

// A static definition of a module function. Fn is a core function whose
// parameters `options` name in order, with `release_gil` and `as_array` as for
// methods, or a body Fn(Call&) with one SignatureText; the text signature is
// made of the parameters.
template <Name N, auto Fn, class... Options>
PyMethodDef* function(Options... options) {
    PyCFunction entry;
    std::optional<std::string> signature;
    if constexpr (std::is_invocable_v<decltype(Fn), Call&>) {
        static_assert((std::is_same_v<Options, SignatureText> && ...) && sizeof...(Options) == 1,
                      "a body that takes the call gives its signature text");
        entry = as_cfunction(&function_entry<N, Fn>);
        signature = (std::string(options.text), ...);
    } else {
        using Entry = BoundFunction<N, Fn, wants_array<Options...>>;
        const char* problem =
            keep_binding<Entry>(make_binding<typename FreeFunction<decltype(Fn)>::Params>(Borrow::none, options...));
        if (problem != nullptr) fault(std::string(N.text) + ": " + problem);
        entry = as_cfunction(&Entry::entry);
        signature = signature_text(nullptr, options...);
        if (!signature) fault(std::string(N.text) + ": a default has no spelling: give it one");
    }
    static PyMethodDef definition = method_def(N.text, entry, *signature);
    return &definition;
}

}  // namespace velmoran::py
