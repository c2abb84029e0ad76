// The entry points of a Python class around a core structure T: the object
// layout, methods and properties whose bodies are written by hand, and
// constructors. class.hpp describes the whole layer.
#pragma once

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/py/args.hpp"
// Every conversion to Python, so that hand-written bodies may return arrays and maps.
#include "binding/py/dict.hpp"
#include "binding/py/settings.hpp"

namespace velmoran::py {

template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <class T>
struct Instance {
    PyObject ob_base;
    BorrowFlag flag;
    T value;
};

template <class T>
Instance<T>& instance_of(PyObject* self) {
    return *reinterpret_cast<Instance<T>*>(self);
}

// Identifies the T an entry was made for, so that a table can check that its
// entries all reach into its own T.
template <class T>
const void* type_tag() {
    static const char tag = 0;
    return &tag;
}

// A method or property of a class, or a group of them (such as pickling<T>()).
struct Member {
    std::optional<PyMethodDef> method;
    std::optional<PyGetSetDef> property;
    const void* owner = nullptr;  // type_tag<T>() of the object the entry reads; null for class methods
    std::vector<Member> group;
    const char* fault = nullptr;  // why the entry cannot be used, reported when its class is built

    Member(std::optional<PyMethodDef> m, std::optional<PyGetSetDef> p, const void* owner_tag)
        : method(m), property(p), owner(owner_tag) {}
    Member(std::vector<Member> members) : group(std::move(members)) {}
};

// Strings that types point to for the rest of the process.
const char* keep(std::string text);

// Turns what a method body returned into a new reference.
template <class F>
Ref call_body(F&& body) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        body();
        return none();
    } else {
        return to_python(body());
    }
}

template <class T, Name N, auto Fn, Borrow B>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded(
        [&]() -> PyObject* {
            auto& inst = instance_of<T>(self);
            Call call(N.text, Py_TYPE(self), args, nargs, kwnames);
            call.borrow_on_parse(&inst.flag, B, checks_once_held(N.text, inst.value));
            Ref result = call_body([&]() -> decltype(auto) { return Fn(inst.value, call); });
            check(call.parsed(), "method body did not read its arguments");
            return result.release();
        },
        static_cast<PyObject*>(nullptr));
}

template <Name N, auto Fn>
PyObject* class_method_entry(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded(
        [&]() -> PyObject* {
            Call call(N.text, reinterpret_cast<PyTypeObject*>(cls), args, nargs, kwnames);
            Ref result = Fn(reinterpret_cast<PyTypeObject*>(cls), call);
            check(call.parsed(), "method body did not read its arguments");
            return result.release();
        },
        static_cast<PyObject*>(nullptr));
}

// A body Fn(PyObject* self, Call&) that needs the Python object itself and
// takes no borrow (what it calls on the object takes its own).
template <Name N, auto Fn>
PyObject* object_method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded(
        [&]() -> PyObject* {
            Call call(N.text, Py_TYPE(self), args, nargs, kwnames);
            Ref result = Fn(self, call);
            check(call.parsed(), "method body did not read its arguments");
            return result.release();
        },
        static_cast<PyObject*>(nullptr));
}

template <class T, auto Fn>
PyObject* getter_entry(PyObject* self, void*) {
    return guarded(
        [&]() -> PyObject* {
            auto& inst = instance_of<T>(self);
            BorrowGuard borrow(inst.flag, Borrow::shared);
            return call_body([&]() -> decltype(auto) { return Fn(std::as_const(inst.value)); }).release();
        },
        static_cast<PyObject*>(nullptr));
}

template <class V>
struct SetterValue;
template <class T, class V>
struct SetterValue<void (*)(T&, V)> {
    using type = std::remove_cvref_t<V>;
};

// The property's name comes as the closure, so that a value of the wrong type
// is refused naming it, as an argument is.
template <class T, auto Fn>
int setter_entry(PyObject* self, PyObject* value, void* name) {
    return guarded(
        [&]() -> int {
            if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
            auto& inst = instance_of<T>(self);
            BorrowGuard borrow(inst.flag, Borrow::exclusive);
            using V = typename SetterValue<decltype(Fn)>::type;
            Fn(inst.value, convert_argument<V>(static_cast<const char*>(name), value));
            return 0;
        },
        -1);
}

// ---- table entries --------------------------------------------------------------

template <class F>
struct MethodTraits;
template <class S, class R>
struct MethodTraits<R (*)(S&, Call&)> {
    using Value = std::remove_const_t<S>;
    // A method that can change the object takes it exclusively.
    static constexpr Borrow borrow = std::is_const_v<S> ? Borrow::shared : Borrow::exclusive;
};

template <class F>
PyCFunction as_cfunction(F* entry) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// `signature` is the text signature without the name, `($self, X)`.
inline PyMethodDef method_def(const char* name, PyCFunction entry, const std::string& signature, int flags = 0) {
    return PyMethodDef{name, entry, METH_FASTCALL | METH_KEYWORDS | flags,
                       keep(std::string(name) + signature + "\n--\n\n")};
}

// A body Fn(const T&, Call&) reads the object under a shared borrow; Fn(T&, Call&)
// changes it under an exclusive one.
template <Name N, auto Fn>
Member body_method(const std::string& signature) {
    using Traits = MethodTraits<decltype(Fn)>;
    auto entry = as_cfunction(&method_entry<typename Traits::Value, N, Fn, Traits::borrow>);
    return {method_def(N.text, entry, signature), std::nullopt, type_tag<typename Traits::Value>()};
}

// Class methods take (PyTypeObject* cls, Call&) and return a Ref; `parameters`
// name what Fn reads, for the text signature "($cls, ...)".
template <Name N, auto Fn, class... P>
Member class_method(P... parameters) {
    std::string signature = "($cls";
    ((signature += ", " + std::string(parameters)), ...);
    return {method_def(N.text, as_cfunction(&class_method_entry<N, Fn>), signature + ")", METH_CLASS), std::nullopt,
            nullptr};
}

// A method of the objects of T whose body Fn(PyObject* self, Call&) reads the
// arguments `parameters` names, for the text signature "($self, ...)".
template <class T, Name N, auto Fn, class... P>
Member object_method(P... parameters) {
    std::string signature = "($self";
    ((signature += ", " + std::string(parameters)), ...);
    return {method_def(N.text, as_cfunction(&object_method_entry<N, Fn>), signature + ")"), std::nullopt,
            type_tag<T>()};
}

template <class R, class T>
T owner_of(R (*)(const T&));

// A read-only property: Fn(const T&) under a shared borrow.
template <Name N, auto Fn>
Member getter() {
    using T = decltype(owner_of(Fn));
    return {std::nullopt, PyGetSetDef{N.text, &getter_entry<T, Fn>, nullptr, nullptr, nullptr}, type_tag<T>()};
}

// A settable property: Get(const T&) and Set(T&, V) under an exclusive borrow.
template <Name N, auto Get, auto Set>
Member property() {
    using T = decltype(owner_of(Get));
    return {std::nullopt,
            PyGetSetDef{N.text, &getter_entry<T, Get>, &setter_entry<T, Set>, nullptr, const_cast<char*>(N.text)},
            type_tag<T>()};
}

// ---- constructors ----------------------------------------------------------------

template <class T>
struct Constructor {
    newfunc entry = nullptr;  // null: the class cannot be constructed from Python
    // The text signature, "(alpha=1.0)"; empty when a default has no spelling.
    std::function<std::optional<std::string>()> signature;
};

// A new object of `type` around `value`, without running the constructor.
template <class T>
Ref wrap(PyTypeObject* type, T&& value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref object = checked_ref(alloc(type, 0));
    auto& inst = instance_of<std::remove_cvref_t<T>>(object.get());
    new (&inst.flag) BorrowFlag();
    new (&inst.value) std::remove_cvref_t<T>(std::forward<T>(value));
    return object;
}

}  // namespace velmoran::py
