// Python classes around core structures, declared as a table. Each Python
// object owns one T by value; a binding file lists what Python sees of it:
//
//     const ClassDef<StandardScaler> standard_scaler_class{
//         "StandardScaler", "(with_mean=True, with_std=True)",
//         init(arg<"with_mean", &StandardScaler::with_mean>(), arg<"with_std", &StandardScaler::with_std>()),
//         {method<"fit", &StandardScaler::fit>("($self, X)", "X"),
//          method<"predict", &Model::predict>("($self, X)", "X", release_gil),
//          field<"mean", &StandardScaler::mean>(),
//          pickling<StandardScaler>()}};
//
// Constructors: `init(arg<"name", &T::member>()...)` starts from T's default
// value and assigns each argument given to its member (a missing one keeps the
// member's initial value, so T's initializers are the Python defaults); a path
// `&T::a, &A::b` reaches a nested member. `init<&hook>(...)` then passes the
// value through `T hook(T)` or `Result<T> hook(T)`, for classes that validate
// or normalise their arguments; `init<T>()` takes no arguments.
//
// Methods: `method<"name", Fn>(signature, parameters..., policies...)` binds a
// core member function (or a function whose first parameter is the object),
// one parameter name per function parameter, `param("name", default)` for an
// optional one. Array parameters (MatrixView, VectorView) are read as typed
// NumPy views, spans as lists, the rest by their own type. A Result is
// unwrapped (its error raised), the value converted by to_python. Policies:
// `release_gil` runs the call without the interpreter lock; the borrow is
// shared for a const method and exclusive otherwise, unless a Borrow is given;
// `as_array` returns a std::vector as a NumPy array rather than a list. A data
// member gives a method without parameters that returns a copy of it.
// Custom bodies keep the general form Fn(T& or const T&, Call&), which reads its
// own arguments.
//
// Properties: `field<"name", &T::member>()` returns a copy of a member under a
// shared borrow (`settable` adds a setter under an exclusive one);
// getter<"name", Fn>() and property<"name", Get, Set>() take functions.
//
// Types are heap types built once per process on first request: module
// qualifier "velmoran._core", documentation "Name(signature)\n--\n\n", no
// instance dict, no weak references, final.
#pragma once

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/py/args.hpp"
#include "binding/py/dict.hpp"
#include "binding/py/gil.hpp"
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

// `signature` is the text signature without the name, "($self, X)".
inline PyMethodDef method_def(const char* name, PyCFunction entry, const char* signature, int flags = 0) {
    return PyMethodDef{name, entry, METH_FASTCALL | METH_KEYWORDS | flags,
                       keep(std::string(name) + signature + "\n--\n\n")};
}

// A body Fn(const T&, Call&) reads the object under a shared borrow; Fn(T&, Call&)
// changes it under an exclusive one.
template <Name N, auto Fn>
Member body_method(const char* signature) {
    using Traits = MethodTraits<decltype(Fn)>;
    auto entry = as_cfunction(&method_entry<typename Traits::Value, N, Fn, Traits::borrow>);
    return {method_def(N.text, entry, signature), std::nullopt, type_tag<typename Traits::Value>()};
}

// Class methods take (PyTypeObject* cls, Call&) and return a Ref.
template <Name N, auto Fn>
Member class_method(const char* signature) {
    return {method_def(N.text, as_cfunction(&class_method_entry<N, Fn>), signature, METH_CLASS), std::nullopt, nullptr};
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
    return {std::nullopt, PyGetSetDef{N.text, &getter_entry<T, Get>, &setter_entry<T, Set>, nullptr, nullptr},
            type_tag<T>()};
}

// ---- entries made from members and core functions ------------------------------

// Reaches the member at the end of a path of member pointers.
template <auto First, auto... Rest, class Object>
decltype(auto) reach(Object& object) {
    if constexpr (sizeof...(Rest) == 0) return (object.*First);
    else return reach<Rest...>(object.*First);
}

template <class M, class C>
C class_of(M C::*);

template <auto First, auto... Rest>
struct PathOwner {
    using type = decltype(class_of(First));
};
template <auto... Path>
using path_owner = typename PathOwner<Path...>::type;
template <class T, auto... Path>
using path_value = std::remove_cvref_t<decltype(reach<Path...>(std::declval<T&>()))>;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;

// A value as Python sees it: an empty optional is None; with AsArray, a
// std::vector becomes a NumPy array instead of a list. Const values are copied.
template <bool AsArray, class V>
Ref to_python_value(V&& value) {
    using D = std::remove_cvref_t<V>;
    if constexpr (is_optional<D>) {
        return value ? to_python_value<AsArray>(*std::forward<V>(value)) : none();
    } else if constexpr (AsArray && is_vector<D>) {
        return to_array(D(std::forward<V>(value)));
    } else {
        return to_python(std::forward<V>(value));
    }
}

// Policies written on a method entry.
struct ReleaseGil {};
inline constexpr ReleaseGil release_gil{};
struct AsArray {};
inline constexpr AsArray as_array{};

// An optional parameter of a bound function: `param("alpha", 1.0)`.
template <class D>
struct Default {
    const char* name;
    D value;
};
template <class D>
Default<D> param(const char* name, D value) {
    return {name, std::move(value)};
}

// How a function parameter of type P is read from Python and handed over.
template <class P>
struct Reader {
    using type = std::remove_cvref_t<P>;
    static type&& pass(type& v) { return std::move(v); }
};
template <class E>
struct Reader<MatrixView<E>> {
    using type = MatrixArg<E>;
    static MatrixView<E> pass(type& v) { return v.view; }
};
template <class E>
struct Reader<VectorView<E>> {
    using type = VectorArg<E>;
    static VectorView<E> pass(type& v) { return v.view; }
};
template <class E>
struct Reader<std::span<const E>> {
    using type = std::vector<E>;
    static std::span<const E> pass(type& v) { return v; }
};
template <>
struct Reader<std::string_view> {
    using type = std::string;
    static std::string_view pass(type& v) { return v; }
};

// What a bound function is: the object it works on, whether it only reads it,
// its parameters and how to call it.
template <class F>
struct Bound;
template <class C, class R, class... P, bool E>
struct Bound<R (C::*)(P...) noexcept(E)> {
    using Object = C;
    static constexpr bool reads_only = false;
    using Params = std::tuple<P...>;
    template <auto Fn, class... A>
    static decltype(auto) call(C& object, A&&... args) {
        return (object.*Fn)(std::forward<A>(args)...);
    }
};
template <class C, class R, class... P, bool E>
struct Bound<R (C::*)(P...) const noexcept(E)> {
    using Object = C;
    static constexpr bool reads_only = true;
    using Params = std::tuple<P...>;
    template <auto Fn, class... A>
    static decltype(auto) call(const C& object, A&&... args) {
        return (object.*Fn)(std::forward<A>(args)...);
    }
};
template <class S, class R, class... P, bool E>
struct Bound<R (*)(S&, P...) noexcept(E)> {
    using Object = std::remove_const_t<S>;
    static constexpr bool reads_only = std::is_const_v<S>;
    using Params = std::tuple<P...>;
    template <auto Fn, class... A>
    static decltype(auto) call(S& object, A&&... args) {
        return Fn(object, std::forward<A>(args)...);
    }
};

template <class F>
inline constexpr bool takes_call = false;
template <class S, class R>
inline constexpr bool takes_call<R (*)(S&, Call&)> = true;

template <class O>
inline constexpr bool is_parameter = std::is_convertible_v<O, const char*>;
template <class D>
inline constexpr bool is_parameter<Default<D>> = true;

// The position among `Options` of the I-th parameter option.
template <std::size_t I, class... Options>
constexpr std::size_t parameter_position() {
    constexpr bool flags[] = {is_parameter<Options>..., false};
    std::size_t seen = 0;
    for (std::size_t k = 0; k < sizeof...(Options); ++k)
        if (flags[k] && seen++ == I) return k;
    return sizeof...(Options);
}

template <class T>
Param<T> make_param(const char* name) {
    return {name, std::nullopt};
}
template <class T, class D>
Param<T> make_param(const Default<D>& d) {
    return {d.name, std::optional<T>(T(d.value))};
}

template <class Params>
struct ParamTuple;
template <class... P>
struct ParamTuple<std::tuple<P...>> {
    using type = std::tuple<Param<typename Reader<P>::type>...>;
};

// The parameters and policies of one bound method, set when its entry is made.
template <class Params>
struct MethodSpec {
    typename ParamTuple<Params>::type params;
    Borrow borrow;
    bool release_gil = false;
};

template <class Params>
bool same_binding(const MethodSpec<Params>& a, const MethodSpec<Params>& b) {
    bool same = a.borrow == b.borrow && a.release_gil == b.release_gil;
    auto compare = [&](const auto& p, const auto& q) {
        same = same && std::string_view(p.name) == q.name && p.required() == q.required();
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (compare(std::get<I>(a.params), std::get<I>(b.params)), ...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
    return same;
}

template <bool AsArray, class R>
Ref result_to_python(R&& result) {
    if constexpr (is_result<std::remove_cvref_t<R>>) {
        if constexpr (std::is_void_v<decltype(unwrap(std::move(result)))>) {
            unwrap(std::move(result));
            return none();
        } else {
            return to_python_value<AsArray>(unwrap(std::move(result)));
        }
    } else {
        return to_python_value<AsArray>(std::forward<R>(result));
    }
}

// Runs `work` (without the interpreter lock when asked) and converts its value.
template <bool AsArray, class F>
Ref run_and_convert(F&& work, bool release) {
    using R = decltype(work());
    if constexpr (std::is_void_v<R>) {
        if (release) without_gil(work);
        else work();
        return none();
    } else {
        R value = release ? without_gil(work) : work();
        return result_to_python<AsArray>(std::forward<R>(value));
    }
}

template <Name N, auto Fn, bool AsArray>
struct BoundMethod {
    using B = Bound<decltype(Fn)>;
    using T = typename B::Object;
    using Spec = MethodSpec<typename B::Params>;
    static inline const Spec* spec = nullptr;

    static PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded(
            [&]() -> PyObject* {
                auto& inst = instance_of<T>(self);
                Call call(N.text, Py_TYPE(self), args, nargs, kwnames);
                call.borrow_on_parse(&inst.flag, spec->borrow);
                auto values = std::apply([&](const auto&... p) { return call.args(p...); }, spec->params);
                auto work = [&]() -> decltype(auto) {
                    return call_with(inst.value, values, std::make_index_sequence<std::tuple_size_v<decltype(values)>>{});
                };
                return run_and_convert<AsArray>(work, spec->release_gil).release();
            },
            static_cast<PyObject*>(nullptr));
    }

    template <class Values, std::size_t... I>
    static decltype(auto) call_with(T& object, Values& values, std::index_sequence<I...>) {
        using Params = typename B::Params;
        return B::template call<Fn>(object, Reader<std::tuple_element_t<I, Params>>::pass(std::get<I>(values))...);
    }
};

template <auto Member, class T>
Ref member_copy(const T& self, Call& call) {
    call.no_args();
    return to_python_value<false>(self.*Member);
}

// A method of the table. Fn is a core member function, a function taking the
// object first, a data member (a method returning a copy of it), or a body
// Fn(T&, Call&) that reads its own arguments. `signature` is the text signature
// without the name, "($self, X)"; `options` name the parameters in order and
// set the policies (see the top of this file).
template <Name N, auto Fn, class... Options>
Member method(const char* signature, Options... options) {
    using F = decltype(Fn);
    if constexpr (takes_call<F>) {
        static_assert(sizeof...(Options) == 0, "a body that takes the call reads its own arguments");
        return body_method<N, Fn>(signature);
    } else if constexpr (std::is_member_object_pointer_v<F>) {
        static_assert(sizeof...(Options) == 0, "a data member takes no parameters");
        using T = decltype(class_of(Fn));
        return body_method<N, &member_copy<Fn, T>>(signature);
    } else {
        using B = Bound<F>;
        using Params = typename B::Params;
        constexpr std::size_t arity = std::tuple_size_v<Params>;
        static_assert(((is_parameter<Options> ? 1 : 0) + ... + 0) == arity,
                      "name each parameter of the bound function once");
        constexpr bool as_array_result = (std::is_same_v<Options, AsArray> || ...);
        using Entry = BoundMethod<N, Fn, as_array_result>;
        auto all = std::forward_as_tuple(options...);
        auto spec = new typename Entry::Spec{
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                return typename ParamTuple<Params>::type{
                    make_param<typename Reader<std::tuple_element_t<I, Params>>::type>(
                        std::get<parameter_position<I, Options...>()>(all))...};
            }(std::make_index_sequence<arity>{}),
            B::reads_only ? Borrow::shared : Borrow::exclusive, false};
        auto apply_policy = [&](const auto& option) {
            using O = std::remove_cvref_t<decltype(option)>;
            if constexpr (std::is_same_v<O, ReleaseGil>) spec->release_gil = true;
            else if constexpr (std::is_same_v<O, Borrow>) spec->borrow = option;
        };
        (apply_policy(options), ...);
        // One entry function serves one (name, function) pair: a second table
        // may bind the pair again, but only as the first did.
        if (Entry::spec == nullptr) Entry::spec = spec;
        else check(same_binding(*Entry::spec, *spec), "a method is bound twice with different parameters or policies");
        return {method_def(N.text, as_cfunction(&Entry::entry), signature), std::nullopt,
                type_tag<typename B::Object>()};
    }
}

template <bool AsArray, auto... Path>
Ref read_member(const path_owner<Path...>& object) {
    return to_python_value<AsArray>(reach<Path...>(object));
}

template <auto... Path>
void write_member(path_owner<Path...>& object, path_value<path_owner<Path...>, Path...> value) {
    reach<Path...>(object) = std::move(value);
}

struct Settable {};
inline constexpr Settable settable{};

// A read-only property returning a copy of the member at the end of Path; with
// `as_array` a std::vector member comes back as a NumPy array.
template <Name N, auto... Path, class... Options>
Member field(Options...) {
    using T = path_owner<Path...>;
    constexpr bool array = (std::is_same_v<Options, AsArray> || ...);
    constexpr bool writable = (std::is_same_v<Options, Settable> || ...);
    setter set = nullptr;
    if constexpr (writable) set = &setter_entry<T, &write_member<Path...>>;
    return {std::nullopt, PyGetSetDef{N.text, &getter_entry<T, &read_member<array, Path...>>, set, nullptr, nullptr},
            type_tag<T>()};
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

// Flattens the groups of a table into its method and property lists, each ended
// by an empty entry; faults when an entry was made for another type than `owner`.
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

// An argument of init(): when given, converted to the type of the member at the
// end of Path and assigned to it.
template <Name N, auto... Path>
struct FieldArg {
    using Owner = path_owner<Path...>;
    using value_type = path_value<Owner, Path...>;
    static constexpr const char* name = N.text;
    static void assign(Owner& object, value_type&& value) { reach<Path...>(object) = std::move(value); }
};

template <Name N, auto... Path>
FieldArg<N, Path...> arg() {
    return {};
}

template <class R, class A>
A hook_argument(R (*)(A));

template <class T, auto Hook, class... Fields>
T initial_value(Call& call) {
    auto given = call.args(IfGiven<typename Fields::value_type>{Fields::name}...);
    T value{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(given) ? Fields::assign(value, std::move(*std::get<I>(given))) : void()), ...);
    }(std::index_sequence_for<Fields...>{});
    if constexpr (std::is_null_pointer_v<decltype(Hook)>) return value;
    else if constexpr (is_result<decltype(Hook(std::move(value)))>) return unwrap(Hook(std::move(value)));
    else return Hook(std::move(value));
}

template <class T, auto Hook, class... Fields>
PyObject* field_init_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded(
        [&]() -> PyObject* {
            Call call("__new__", type, args, kwargs);
            return wrap(type, initial_value<T, Hook, Fields...>(call)).release();
        },
        static_cast<PyObject*>(nullptr));
}

// A constructor whose arguments are assigned to members (see the top of this file).
template <class T, class... Fields>
Constructor<T> init(Fields...) {
    static_assert((std::is_same_v<typename Fields::Owner, T> && ...), "every argument must set a member of T");
    return {&field_init_entry<T, nullptr, Fields...>};
}
template <class First, class... Rest>
    requires requires { typename First::Owner; }
auto init(First first, Rest... rest) {
    return init<typename First::Owner>(first, rest...);
}
template <auto Hook, class... Fields>
auto init(Fields...) {
    using T = std::remove_cvref_t<decltype(hook_argument(Hook))>;
    static_assert((std::is_same_v<typename Fields::Owner, T> && ...), "every argument must set a member of T");
    return Constructor<T>{&field_init_entry<T, Hook, Fields...>};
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
        collect_members(members_, type_tag<T>(), name_, *methods, *properties);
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
