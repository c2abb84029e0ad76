// Python classes around core structures, declared as a table. Each Python
// object owns one T by value; a binding file lists what Python sees of it:
//
//     const ClassDef<StandardScaler> standard_scaler_class{
//         "StandardScaler",
//         init(arg<"with_mean", &StandardScaler::with_mean>(), arg<"with_std", &StandardScaler::with_std>()),
//         {method<"fit", &StandardScaler::fit>("X"),
//          method<"transform", &StandardScaler::transform>("X"),
//          field<"mean", &StandardScaler::mean>(),
//          pickling<StandardScaler>()}};
//
// and a method with an optional parameter that runs without the interpreter lock:
//
//     method<"fit", &fit_tree>("X", "y", param("categorical_features", std::nullopt), release_gil)
//
// Text signatures are made from the rows, so each name and default is written
// once: `(with_mean=True, with_std=True)` from the arguments of init and the
// members' initial values, `($self, X, y, categorical_features=None)` from the
// parameters of a method. Defaults read as Python writes them: None (an empty
// optional), True/False, integers, floats as their repr, texts in double
// quotes. A default spelled otherwise, or of a type without a spelling, gives
// its text on the row: `arg<"tol", &Lasso::tol>("1e-4")`, `param("n", x, "...")`;
// a missing spelling is a fault when the class is built.
//
// Constructors: `init(arg<"name", &T::member>()...)` starts from T's default
// value and assigns each argument given to its member (a missing one keeps the
// member's initial value, so T's initializers are the Python defaults); a path
// `&T::a, &A::b` reaches a nested member. `required_arg<"name", &T::member>()`
// must be given (TypeError "missing ... required argument"), and the signature
// lists it without a default. `init<&hook>(...)` then passes the value through
// `T hook(T)` or `Result<T> hook(T)`, for classes that validate or normalise
// their arguments; `init<T>()` takes no arguments. `constructor<&make>(parameters...)`
// builds T from a function `T make(P...)` whose parameters are named as a
// method's are. A member whose type the layer cannot read gets a From<Type>
// specialization in its binding file (the forests read their device text into a
// device kind so).
//
// Methods: `method<"name", Fn>(parameters..., policies...)` binds a core member
// function (or a function whose first parameter is the object), one parameter
// name per function parameter, `param("name", default)` for an optional one.
// Array parameters (MatrixView, VectorView) are read as typed NumPy views, spans
// as lists, the rest by their own type. A Result is unwrapped (its error
// raised), the value converted by to_python. Policies: `release_gil` runs the
// call without the interpreter lock; the borrow is shared for a const method and
// exclusive otherwise, unless a Borrow is given; `as_array` returns a std::vector
// as a NumPy array rather than a list. A data member gives a method without
// parameters that returns a copy of it. Custom bodies keep the general form
// Fn(T& or const T&, Call&), which reads its own arguments; their row names
// those arguments for the signature. Module functions (module.hpp) bind core
// functions the same way.
//
// Properties: `field<"name", &T::member>()` returns a copy of a member under a
// shared borrow (`settable` adds a setter under an exclusive one, `as_array`
// returns a std::vector as an array); getter<"name", Fn>() and
// property<"name", Get, Set>() take functions. Groups of entries, such as
// pickling<T>() and checkpoints<Class>(), stand in the list like one entry.
//
// A trailing comma after the member list keeps clang-format from packing the
// table: one row a line, as in the binding files.
//
// Types are heap types built once per process on first request: module
// qualifier "velmoran._core", documentation "Name(signature)\n--\n\n" followed
// by the class's own text if its table ends with one, no instance dict, no weak
// references, final.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "binding/py/bound.hpp"
#include "binding/py/doc.hpp"
#include "core/base/encoding.hpp"

namespace velmoran::py {

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*);

// Where the settings checked late are checked: "when splitting" for a class
// with a split method, "when fitting" otherwise.
std::string checked_when(const std::vector<PyMethodDef>& methods);
template <class T>
std::vector<NamedRange> declared_settings(const std::vector<SettingCheck<T>>& checks) {
    std::vector<NamedRange> settings;
    for (const auto& check : checks) settings.push_back(check.declared);
    return settings;
}

// Flattens the groups of a table into its method and property lists, each ended
// by an empty entry; faults when an entry was made for another type than `owner`
// or carries a fault of its own.
void collect_members(const std::vector<Member>& members, const void* owner, const char* class_name,
                     std::vector<PyMethodDef>& methods, std::vector<PyGetSetDef>& properties);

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

template <class T>
class ClassDef {
public:
    using value_type = T;

    // The text signature comes from the constructor. The documentation record (doc.hpp),
    // a named constant that outlives the table, gives help() its numpydoc text, the
    // settings' ranges in Parameters.
    ClassDef(const char* name, Constructor<T> ctor, std::vector<Member> members, const ClassDoc& doc)
        : name_(name), constructor_(std::move(ctor)), members_(std::move(members)), class_doc_(&doc) {}

    const char* name() const { return name_; }

    // Built on the first request, then kept for the life of the process.
    PyTypeObject* type() const {
        if (type_ != nullptr) return type_;
        auto methods = new std::vector<PyMethodDef>();
        auto properties = new std::vector<PyGetSetDef>();
        collect_members(members_, type_tag<T>(), name_, *methods, *properties);
        document_methods(*methods, class_doc_);
        const char* doc = "";
        if (constructor_.signature) {
            auto signature = constructor_.signature();
            if (!signature)
                fault(std::string("class ") + name_ + ": a constructor default has no spelling: give it one");
            const auto settings = declared_settings(setting_checks<T>());
            const std::string text = class_doc_text(*class_doc_, *signature, settings, checked_when(*methods));
            doc = keep(std::string(name_) + *signature + "\n--\n\n" + text);
        } else {  // no constructor, so no signature: the text alone
            doc = keep(class_doc_text(*class_doc_, "()", {}, checked_when(*methods)));
        }
        type_ = build_type(name_, doc, sizeof(Instance<T>), constructor_.entry ? constructor_.entry : &no_constructor,
                           &dealloc_entry<T>, methods->data(), properties->data());
        register_settings(type_, declared_settings(setting_checks<T>()));
        return type_;
    }

    Ref wrap(T&& value) const { return py::wrap(type(), std::move(value)); }

private:
    const char* name_;
    Constructor<T> constructor_;
    std::vector<Member> members_;
    const ClassDoc* class_doc_ = nullptr;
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

// A decoded record whose settings lie outside the ranges the constructor checks
// is a corrupt record, refused as the encoding refuses one.
template <class T>
Result<T> with_settings_checked(Result<T>&& record) {
    if (!record.ok()) return std::move(record);
    for (const auto& check : setting_checks<T>())
        if (!check.declared.range.at_fit)
            if (auto message = check.violation(*record)) return Error::encoding("invalid value: " + *message);
    return std::move(record);
}

template <class T, EncodingErrors E>
void set_state(T& self, Call& call) {
    auto [state] = call.args(arg<StateBytes>("state"));
    self = unwrap(with_settings_checked(encoding::decode<T>(state.bytes)), E);
}

// Protocols 0 and 1 would rebuild the object through its instance dict, which
// these objects lack: refuse them saying so, and leave 2 and later to object's own.
Ref reduce_ex(PyObject* self, Call& call);

// __getstate__ and __setstate__ over the state encoding of T.
template <class T, EncodingErrors E = EncodingErrors::runtime_error>
std::vector<Member> pickling() {
    return {method<"__getstate__", &get_state<T>>(), method<"__setstate__", &set_state<T, E>>("state"),
            object_method<T, "__reduce_ex__", &reduce_ex>("protocol")};
}

template <class T>
void save_checkpoint(const T& self, Call& call) {
    auto [path] = call.args(arg<FilePath>("filepath"));
    unwrap(encoding::save_file(self, path.path));
}

// Always returns an object of the class that defines the method.
template <const auto& Class>
Ref load_checkpoint(PyTypeObject*, Call& call) {
    using T = typename std::remove_cvref_t<decltype(Class)>::value_type;
    auto [path] = call.args(arg<FilePath>("filepath"));
    return Class.wrap(unwrap(with_settings_checked(encoding::load_file<T>(path.path))));
}

// save_checkpoint and load_checkpoint over the state encoding, for the class `Class`.
template <const auto& Class>
std::vector<Member> checkpoints() {
    using T = typename std::remove_cvref_t<decltype(Class)>::value_type;
    return {method<"save_checkpoint", &save_checkpoint<T>>("filepath"),
            class_method<"load_checkpoint", &load_checkpoint<Class>>("filepath")};
}

// Joins member lists, so a table can splice in pickling<T>() and the like.
std::vector<Member> members(std::initializer_list<std::vector<Member>> groups);

}  // namespace velmoran::py
