// Python classes around core structures, declared as a table:
//
//     const ClassDef<StandardScaler> standard_scaler_class{
//         "StandardScaler", "(with_mean=True, with_std=True)", constructor<&make_scaler>(),
//         {method<"fit", &fit>(Borrow::exclusive, "($self, X)"), getter<"mean", &mean>()}};
//
// Each Python object owns one T by value. Types are heap types built once per
// process on first request: module qualifier "velmoran._core", documentation
// "Name(signature)\n--\n\n", no instance dict, no weak references, final.
#pragma once

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/py/args.hpp"
#include "binding/py/numpy.hpp"
#include "core/base/encoding.hpp"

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

// A method or property of a class; exactly one of the two is set.
struct Member {
    std::optional<PyMethodDef> method;
    std::optional<PyGetSetDef> property;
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
            call.borrow_on_parse(&inst.flag, B);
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

template <class T, auto Fn>
int setter_entry(PyObject* self, PyObject* value, void*) {
    return guarded(
        [&]() -> int {
            if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
            auto& inst = instance_of<T>(self);
            BorrowGuard borrow(inst.flag, Borrow::exclusive);
            Fn(inst.value, from_python<typename SetterValue<decltype(Fn)>::type>(value));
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

// Fn(const T&, Call&) reads the object under a shared borrow; Fn(T&, Call&)
// changes it under an exclusive one. `signature` is the text signature without
// the name, "($self, X)".
template <Name N, auto Fn>
Member method(const char* signature) {
    using Traits = MethodTraits<decltype(Fn)>;
    auto entry = as_cfunction(&method_entry<typename Traits::Value, N, Fn, Traits::borrow>);
    return {PyMethodDef{N.text, entry, METH_FASTCALL | METH_KEYWORDS, keep(std::string(N.text) + signature + "\n--\n\n")},
            std::nullopt};
}

// Class methods take (PyTypeObject* cls, Call&) and return a Ref.
template <Name N, auto Fn>
Member class_method(const char* signature) {
    auto entry = as_cfunction(&class_method_entry<N, Fn>);
    return {PyMethodDef{N.text, entry, METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
                        keep(std::string(N.text) + signature + "\n--\n\n")},
            std::nullopt};
}

template <class R, class T>
T owner_of(R (*)(const T&));

// A read-only property: Fn(const T&) under a shared borrow.
template <Name N, auto Fn>
Member getter() {
    using T = decltype(owner_of(Fn));
    return {std::nullopt, PyGetSetDef{N.text, &getter_entry<T, Fn>, nullptr, nullptr, nullptr}};
}

// A settable property: Get(const T&) and Set(T&, V) under an exclusive borrow.
template <Name N, auto Get, auto Set>
Member property() {
    using T = decltype(owner_of(Get));
    return {std::nullopt, PyGetSetDef{N.text, &getter_entry<T, Get>, &setter_entry<T, Set>, nullptr, nullptr}};
}

// ---- the class ------------------------------------------------------------------------

template <class T>
class ClassDef;

template <class T>
struct Constructor {
    newfunc entry = nullptr;  // null: the class cannot be constructed from Python
};

template <class T, auto Fn>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Fn(Call&) returns the T of the new object.
template <auto Fn>
auto constructor() {
    using T = std::invoke_result_t<decltype(Fn), Call&>;
    return Constructor<T>{&new_entry<T, Fn>};
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*);

// Builds a heap type object from its slots; raises RuntimeError naming the
// class, with the underlying error as its cause, when CPython refuses.
PyTypeObject* build_type(const std::string& name, const char* doc, std::size_t basicsize, newfunc constructor,
                         destructor dealloc, PyMethodDef* methods, PyGetSetDef* properties);

template <class T>
void dealloc_entry(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto& inst = instance_of<T>(self);
    inst.value.~T();
    inst.flag.~BorrowFlag();
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);
}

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

template <class T, auto Fn>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded(
        [&]() -> PyObject* {
            Call call("__new__", type, args, kwargs);
            T value = Fn(call);
            check(call.parsed(), "constructor did not read its arguments");
            return wrap(type, std::move(value)).release();
        },
        static_cast<PyObject*>(nullptr));
}

template <class T>
class ClassDef {
public:
    using value_type = T;

    // `signature` is the constructor's parameter list, or null for a class with
    // no constructor and an empty documentation text.
    ClassDef(const char* name, const char* signature, Constructor<T> ctor, std::vector<Member> members)
        : name_(name), signature_(signature), constructor_(ctor), members_(std::move(members)) {}

    const char* name() const { return name_; }

    // Built on the first request, then kept for the life of the process.
    PyTypeObject* type() const {
        if (type_ != nullptr) return type_;
        auto methods = new std::vector<PyMethodDef>();
        auto properties = new std::vector<PyGetSetDef>();
        for (const Member& m : members_) {
            if (m.method) methods->push_back(*m.method);
            if (m.property) properties->push_back(*m.property);
        }
        methods->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
        properties->push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
        const char* doc = signature_ ? keep(std::string(name_) + signature_ + "\n--\n\n") : "";
        type_ = build_type(name_, doc, sizeof(Instance<T>), constructor_.entry ? constructor_.entry : &no_constructor,
                           &dealloc_entry<T>, methods->data(), properties->data());
        return type_;
    }

    Ref wrap(T&& value) const { return py::wrap(type(), std::move(value)); }

private:
    const char* name_;
    const char* signature_;
    Constructor<T> constructor_;
    std::vector<Member> members_;
    mutable PyTypeObject* type_ = nullptr;
};

// ---- pickling and checkpoint files for classes whose T is its own state record ----

struct StateBytes {
    Ref owner;
    std::span<const std::uint8_t> bytes;
};

// `bytes` or a subclass of it.
template <>
struct From<StateBytes> {
    static StateBytes convert(PyObject* o);
};

template <class T>
Ref get_state(const T& self, Call& call) {
    call.no_args();
    return to_bytes(encoding::encode(self));
}

template <class T, EncodingErrors E>
void set_state(T& self, Call& call) {
    auto [state] = call.args(arg<StateBytes>("state"));
    self = unwrap(encoding::decode<T>(state.bytes), E);
}

// __getstate__ and __setstate__ over the state encoding of T.
template <class T, EncodingErrors E = EncodingErrors::runtime_error>
std::vector<Member> pickling() {
    return {method<"__getstate__", &get_state<T>>("($self)"), method<"__setstate__", &set_state<T, E>>("($self, state)")};
}

template <class T>
void save_checkpoint(const T& self, Call& call) {
    auto [path] = call.args(arg<std::string>("filepath"));
    unwrap(encoding::save_file(self, path));
}

// Always returns an object of the class that defines the method.
template <const auto& Class>
Ref load_checkpoint(PyTypeObject*, Call& call) {
    using T = typename std::remove_cvref_t<decltype(Class)>::value_type;
    auto [path] = call.args(arg<std::string>("filepath"));
    return Class.wrap(unwrap(encoding::load_file<T>(path)));
}

// save_checkpoint and load_checkpoint over the state encoding, for the class `Class`.
template <const auto& Class>
std::vector<Member> checkpoints() {
    using T = typename std::remove_cvref_t<decltype(Class)>::value_type;
    return {method<"save_checkpoint", &save_checkpoint<T>>("($self, filepath)"),
            class_method<"load_checkpoint", &load_checkpoint<Class>>("($cls, filepath)")};
}

// Joins member lists, so a table can splice in pickling<T>() and the like.
std::vector<Member> members(std::initializer_list<std::vector<Member>> groups);

}  // namespace velmoran::py
