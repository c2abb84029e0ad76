// Table entries made from members and core functions: methods whose parameters
// and policies are written on the entry, member properties, and constructors
// that assign their arguments to members. class.hpp describes the whole layer.
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "binding/py/entry.hpp"
#include "binding/py/gil.hpp"
#include "binding/py/settings.hpp"

namespace velmoran::py {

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

// An optional parameter of a bound function: `param("alpha", 1.0)`, or with the
// default's text where the signature writes it otherwise: `param("tol", 1e-4, "1e-4")`.
template <class D>
struct Default {
    const char* name;
    D value;
    const char* spelling = nullptr;
};
template <class D>
Default<D> param(const char* name, D value, const char* spelling = nullptr) {
    return {name, std::move(value), spelling};
}

// The surplus positional arguments of a call, for a first parameter of this
// type, named by `star("arrays")` and written `*arrays` in the signature.
struct VarArgs {
    std::vector<PyObject*> items;  // borrowed for the call
};
struct Star {
    const char* name;
};
inline Star star(const char* name) { return {name}; }

// Python's repr of a float: fixed notation for exponents -4 to 15 (with ".0"
// when integral), else scientific with at least two exponent digits.
inline std::string spell_float(double v) {
    char buf[40];
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string text(buf, end);
    const std::size_t e = text.find('e');
    if (e == std::string::npos) return text;  // inf, nan
    const int exponent = std::stoi(text.substr(e + 1));
    std::string sign = text[0] == '-' ? "-" : "";
    std::string digits;
    for (char c : text.substr(sign.size(), e - sign.size()))
        if (c != '.') digits += c;
    if (exponent < -4 || exponent >= 16) {
        std::string mantissa = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "");
        std::string power = std::to_string(exponent < 0 ? -exponent : exponent);
        if (power.size() < 2) power = "0" + power;
        return sign + mantissa + "e" + (exponent < 0 ? "-" : "+") + power;
    }
    if (exponent < 0) return sign + "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    const auto point = std::size_t(exponent) + 1;
    if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0') + ".0";
    return sign + digits.substr(0, point) + "." + digits.substr(point);
}

// A default as a text signature writes it: None, True/False, integers in
// decimal, floats as Python's repr, texts in double quotes. Empty for a value
// with no such spelling, which its row then spells.
template <class V>
std::optional<std::string> spell(const V& v) {
    using D = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<D, std::nullopt_t>) return "None";
    else if constexpr (is_optional<D>) return v ? spell(*v) : std::optional<std::string>("None");
    else if constexpr (std::is_same_v<D, bool>) return v ? "True" : "False";
    else if constexpr (std::is_integral_v<D>) return std::to_string(v);
    else if constexpr (std::is_floating_point_v<D>) return spell_float(double(v));
    else if constexpr (std::is_convertible_v<const D&, std::string_view>)
        return "\"" + std::string(std::string_view(v)) + "\"";
    else if constexpr (std::is_same_v<D, PyObject*>)
        return v == Py_None ? std::optional<std::string>("None") : std::nullopt;
    else return std::nullopt;
}

// The text of one parameter, "name" or "name=default"; empty when a default
// has no spelling.
inline std::optional<std::string> parameter_text(const char* name) { return std::string(name); }
inline std::optional<std::string> parameter_text(Star s) { return "*" + std::string(s.name); }
// "name=value", the value as `spelling` writes it, else as spell() does.
template <class D>
std::optional<std::string> default_text(const char* name, const char* spelling, const D& value) {
    auto text = spelling ? std::optional<std::string>(spelling) : spell(value);
    if (!text) return std::nullopt;
    return std::string(name) + "=" + *text;
}
template <class D>
std::optional<std::string> parameter_text(const Default<D>& d) {
    return default_text(d.name, d.spelling, d.value);
}

// "(a, b, ...)" from the pieces; empty when one of them is.
inline std::optional<std::string> parenthesised(const std::vector<std::optional<std::string>>& pieces) {
    std::string text = "(";
    for (const auto& piece : pieces) {
        if (!piece) return std::nullopt;
        if (text.size() > 1) text += ", ";
        text += *piece;
    }
    return text + ")";
}

// A text signature, `($self, X, y=None)`, from `first` (null for none) and the
// parameter options among `options`; empty when a default has no spelling.
template <class... Options>
std::optional<std::string> signature_text(const char* first, const Options&... options) {
    std::vector<std::optional<std::string>> pieces;
    if (first != nullptr) pieces.emplace_back(first);
    [[maybe_unused]] auto each = [&](const auto& option) {
        using O = std::remove_cvref_t<decltype(option)>;
        if constexpr (std::is_convertible_v<O, const char*> || std::is_same_v<O, Star> || requires { option.spelling; })
            pieces.push_back(parameter_text(option));
    };
    (each(options), ...);
    return parenthesised(pieces);
}

// How a function parameter of type P (without const or reference) is read from
// Python and handed over.
template <class P>
struct ReaderOf {
    using type = P;
    static P&& pass(P& v) { return std::move(v); }
};
template <class E>
struct ReaderOf<MatrixView<E>> {
    using type = MatrixArg<E>;
    static MatrixView<E> pass(type& v) { return v.view; }
};
template <class E>
struct ReaderOf<VectorView<E>> {
    using type = VectorArg<E>;
    static VectorView<E> pass(type& v) { return v.view; }
};
template <class E>
struct ReaderOf<std::span<const E>> {
    using type = std::vector<E>;
    static std::span<const E> pass(type& v) { return v; }
};
template <>
struct ReaderOf<VarArgs> {
    using type = std::vector<PyObject*>;
    static VarArgs pass(type& v) { return {std::move(v)}; }
};
template <>
struct ReaderOf<std::string_view> {
    using type = std::string;
    static std::string_view pass(type& v) { return v; }
};
template <class P>
using Reader = ReaderOf<std::remove_cvref_t<P>>;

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
struct FreeFunctionParams;
template <class R, class... P, bool E>
struct FreeFunctionParams<R (*)(P...) noexcept(E)> {
    using type = std::tuple<P...>;
    using result = R;
};

template <class F>
inline constexpr bool takes_call = false;
template <class S, class R>
inline constexpr bool takes_call<R (*)(S&, Call&)> = true;

template <class O>
inline constexpr bool is_parameter = std::is_convertible_v<O, const char*>;
template <class D>
inline constexpr bool is_parameter<Default<D>> = true;
template <>
inline constexpr bool is_parameter<Star> = true;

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
template <class T>
Param<T> make_param(Star s) {
    return {s.name, std::nullopt};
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
struct Binding {
    typename ParamTuple<Params>::type params;
    Borrow borrow;
    bool release_gil = false;
};

template <class Params>
bool same_binding(const Binding<Params>& a, const Binding<Params>& b) {
    bool same = a.borrow == b.borrow && a.release_gil == b.release_gil;
    auto compare = [&](const auto& p, const auto& q) {
        same = same && std::string_view(p.name) == q.name && p.required() == q.required();
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (compare(std::get<I>(a.params), std::get<I>(b.params)), ...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
    return same;
}

template <class Params>
inline constexpr bool collects_rest = false;
template <class... P>
inline constexpr bool collects_rest<std::tuple<VarArgs, P...>> = true;

// The values of the parameters in order; a VarArgs first takes the surplus
// positional arguments, so the others are given by keyword.
template <class Params, class... P>
auto read_arguments(Call& call, const P&... params) {
    if constexpr (collects_rest<Params>)
        return [&](const auto&, const auto&... named) { return call.varargs(named...); }(params...);
    else return call.args(params...);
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

// Reads the arguments of `call` by `binding`, calls fn(values...) (without the
// interpreter lock when the binding says so) and converts its value.
template <class Params, bool AsArray, class F>
Ref read_call_convert(Call& call, const Binding<Params>& binding, F&& fn) {
    auto values = std::apply([&](const auto&... p) { return read_arguments<Params>(call, p...); }, binding.params);
    auto work = [&]() -> decltype(auto) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
            return fn(Reader<std::tuple_element_t<I, Params>>::pass(std::get<I>(values))...);
        }(std::make_index_sequence<std::tuple_size_v<Params>>{});
    };
    return run_and_convert<AsArray>(work, binding.release_gil);
}

// The binding of a bound function from its options: the parameter names and
// defaults in order, then the policies over `borrow`, the default.
template <class Params, class... Options>
Binding<Params>* make_binding(Borrow borrow, const Options&... options) {
    constexpr std::size_t arity = std::tuple_size_v<Params>;
    static_assert(((is_parameter<Options> ? 1 : 0) + ... + 0) == arity,
                  "name each parameter of the bound function once");
    auto all = std::forward_as_tuple(options...);
    auto binding = new Binding<Params>{
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            return typename ParamTuple<Params>::type{make_param<typename Reader<std::tuple_element_t<I, Params>>::type>(
                std::get<parameter_position<I, Options...>()>(all))...};
        }(std::make_index_sequence<arity>{}),
        borrow, false};
    [[maybe_unused]] auto apply_policy = [&](const auto& option) {
        using O = std::remove_cvref_t<decltype(option)>;
        if constexpr (std::is_same_v<O, ReleaseGil>) binding->release_gil = true;
        else if constexpr (std::is_same_v<O, Borrow>) binding->borrow = option;
    };
    (apply_policy(options), ...);
    return binding;
}

// One entry function serves one (name, function) pair, so its binding is kept with
// it: a second table may bind the pair again, but only as the first did.
// Returns why the binding cannot be used, or null.
template <class Entry>
const char* keep_binding(const typename Entry::BindingType* binding) {
    if (Entry::binding == nullptr) Entry::binding = binding;
    else if (!same_binding(*Entry::binding, *binding))
        return "a function is bound twice with different parameters or policies";
    return nullptr;
}

template <class... Options>
inline constexpr bool wants_array = (std::is_same_v<Options, AsArray> || ...);

template <Name N, auto Fn, bool AsArray>
struct BoundMethod {
    using B = Bound<decltype(Fn)>;
    using BindingType = Binding<typename B::Params>;
    static inline const BindingType* binding = nullptr;

    static PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guarded(
            [&]() -> PyObject* {
                auto& inst = instance_of<typename B::Object>(self);
                Call call(N.text, Py_TYPE(self), args, nargs, kwnames);
                call.borrow_on_parse(&inst.flag, binding->borrow, checks_once_held(N.text, inst.value));
                auto fn = [&](auto&&... a) -> decltype(auto) {
                    return B::template call<Fn>(inst.value, std::forward<decltype(a)>(a)...);
                };
                return read_call_convert<typename B::Params, AsArray>(call, *binding, fn).release();
            },
            static_cast<PyObject*>(nullptr));
    }
};

template <auto Member, class T>
Ref member_copy(const T& self, Call& call) {
    call.no_args();
    return to_python_value<false>(self.*Member);
}

// A method of the table. Fn is a core member function, a function taking the
// object first, a data member (a method returning a copy of it), or a body
// Fn(T&, Call&) that reads its own arguments. `options` name the parameters in
// order and set the policies (see class.hpp); for a body they only name the
// parameters it reads. The text signature, `($self, X, y=None)`, is made of them.
template <Name N, auto Fn, class... Options>
Member method(Options... options) {
    using F = decltype(Fn);
    const auto signature = signature_text("$self", options...);
    const std::string text = signature.value_or("");
    Member entry = [&] {
        if constexpr (takes_call<F>) {
            static_assert((is_parameter<Options> && ...), "a body that takes the call is given the names it reads");
            return body_method<N, Fn>(text);
        } else if constexpr (std::is_member_object_pointer_v<F>) {
            static_assert(sizeof...(Options) == 0, "a data member takes no parameters");
            using T = decltype(class_of(Fn));
            return body_method<N, &member_copy<Fn, T>>(text);
        } else {
            using B = Bound<F>;
            using Entry = BoundMethod<N, Fn, wants_array<Options...>>;
            Member bound{method_def(N.text, as_cfunction(&Entry::entry), text), std::nullopt,
                         type_tag<typename B::Object>()};
            bound.fault = keep_binding<Entry>(
                make_binding<typename B::Params>(B::reads_only ? Borrow::shared : Borrow::exclusive, options...));
            return bound;
        }
    }();
    if (!signature) entry.fault = "a default of the method has no spelling: give it one";
    return entry;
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
    return {std::nullopt,
            PyGetSetDef{N.text, &getter_entry<T, &read_member<array, Path...>>, set, nullptr,
                        writable ? const_cast<char*>(N.text) : nullptr},
            type_tag<T>()};
}

// ---- constructors from members -----------------------------------------------------

// An argument of init(): when given, converted to the type of the member at the
// end of Path and assigned to it; when Required, it must be given. `spelling`
// is how the signature writes the member's initial value when spell() cannot;
// `range`, the values of a number setting that mean something (settings.hpp).
template <Name N, bool Required, auto... Path>
struct FieldArg {
    using Owner = path_owner<Path...>;
    using value_type = path_value<Owner, Path...>;
    static constexpr const char* name = N.text;
    static constexpr bool required = Required;
    const char* spelling = nullptr;
    std::optional<SettingRange> range;
    static void assign(Owner& object, value_type&& value) { reach<Path...>(object) = std::move(value); }

    // "name=default", or "name" when required; empty when the default has no spelling.
    std::optional<std::string> text(const Owner& initial) const {
        if constexpr (Required) return std::string(name);
        else return default_text(name, spelling, reach<Path...>(initial));
    }

    template <class T>
    std::optional<SettingCheck<T>> check() const {
        if constexpr (rangeable<value_type>) {
            if (range)
                return SettingCheck<T>{{name, *range}, [range = *range](const T& object) {
                                           return member_violation(name, reach<Path...>(object), range);
                                       }};
        }
        return std::nullopt;
    }
};

template <Name N, auto... Path>
FieldArg<N, false, Path...> arg(const char* spelling = nullptr) {
    return {spelling, std::nullopt};
}
template <Name N, auto... Path>
FieldArg<N, false, Path...> arg(const char* spelling, std::optional<SettingRange> range) {
    static_assert(rangeable<typename FieldArg<N, false, Path...>::value_type>,
                  "a range is declared for a number setting only");
    return {spelling, range};
}
template <Name N, auto... Path>
FieldArg<N, false, Path...> arg(SettingRange range) {
    return arg<N, Path...>(nullptr, std::optional(range));
}

// An argument the caller must give: the signature lists it without a default.
template <Name N, auto... Path>
FieldArg<N, true, Path...> required_arg() {
    return {nullptr, std::nullopt};
}

// Sets the declared settings of T from its constructor's arguments.
template <class T, class... Fields>
void declare_settings(const Fields&... fields) {
    auto& checks = setting_checks<T>();
    checks.clear();
    auto add = [&](const auto& field) {
        if (auto check = field.template check<T>()) checks.push_back(std::move(*check));
    };
    (add(fields), ...);
}

// A constructor argument as read: a negative whole number (a Python or NumPy
// integer) for an unsigned setting is refused with the setting's declared range,
// as other values outside it are, also where the range is checked at fit: no
// member can hold it. Without a declared range it is refused as a negative count.
template <class T, class V>
struct SettingParam {
    using value_type = std::optional<V>;
    const char* name;
    bool needed;

    bool required() const { return needed; }
    std::optional<V> read(PyObject* value) const {
        if (value == nullptr) return std::nullopt;
        if constexpr (std::is_unsigned_v<typename RangedValue<V>::type> && rangeable<V>) refuse_negative(value);
        return convert_argument<V>(name, value);
    }

    void refuse_negative(PyObject* value) const {
        if (!PyIndex_Check(value) || is_boolean(value)) return;
        Ref index = checked_ref(PyNumber_Index(value));
        if (!is_negative(index.get())) return;
        if (const SettingRange* range = declared_range<T>(name))
            raise(PyExc_ValueError, range->refusal(name, text_of(index.get())));
    }
};

template <class R, class A>
A hook_argument(R (*)(A));

template <class T, auto Hook, class... Fields>
T initial_value(Call& call) {
    auto given = call.args(SettingParam<T, typename Fields::value_type>{Fields::name, Fields::required}...);
    T value{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(given) ? Fields::assign(value, std::move(*std::get<I>(given))) : void()), ...);
    }(std::index_sequence_for<Fields...>{});
    check_setting_ranges(value, false);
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

// The constructor's text signature from its arguments and T's initial values.
template <class T, class... Fields>
std::function<std::optional<std::string>()> field_signature(Fields... fields) {
    return [=]() -> std::optional<std::string> {
        const T initial{};
        return parenthesised({fields.text(initial)...});
    };
}

// A constructor whose arguments are assigned to members (see class.hpp); a
// member may be one T inherits.
template <class T, class... Fields>
Constructor<T> init(Fields... fields) {
    static_assert((std::is_base_of_v<typename Fields::Owner, T> && ...), "every argument must set a member of T");
    declare_settings<T>(fields...);
    return {&field_init_entry<T, nullptr, Fields...>, field_signature<T>(fields...)};
}

// The arguments of init() without a class: they become the constructor of the
// class of the table they stand in, since members reached through a base name
// that base rather than the class.
template <class... Fields>
struct FieldInit {
    std::tuple<Fields...> fields;
    template <class T>
    operator Constructor<T>() const {
        return std::apply([](const auto&... f) { return init<T>(f...); }, fields);
    }
};
template <class First, class... Rest>
    requires requires { typename First::Owner; }
FieldInit<First, Rest...> init(First first, Rest... rest) {
    return {{first, rest...}};
}
template <auto Hook, class... Fields>
auto init(Fields... fields) {
    using T = std::remove_cvref_t<decltype(hook_argument(Hook))>;
    static_assert((std::is_base_of_v<typename Fields::Owner, T> && ...), "every argument must set a member of T");
    declare_settings<T>(fields...);
    return Constructor<T>{&field_init_entry<T, Hook, Fields...>, field_signature<T>(fields...)};
}

// The hook of a class whose settings are checked together once all are set.
template <class T>
Result<T> settings_checked(T value) {
    VM_TRY(value.check_settings());
    return value;
}

// A constructor from a core function Fn(parameters...) returning T, whose
// parameters `options` name in order as for methods; T is built with the
// interpreter lock held.
template <auto Fn>
struct BoundConstructor {
    using Params = typename FreeFunctionParams<decltype(Fn)>::type;
    using T = typename FreeFunctionParams<decltype(Fn)>::result;
    using BindingType = Binding<Params>;
    static inline const BindingType* binding = nullptr;

    static PyObject* entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded(
            [&]() -> PyObject* {
                Call call("__new__", type, args, kwargs);
                auto values = std::apply([&](const auto&... p) { return call.args(p...); }, binding->params);
                T value = [&]<std::size_t... I>(std::index_sequence<I...>) {
                    return Fn(Reader<std::tuple_element_t<I, Params>>::pass(std::get<I>(values))...);
                }(std::make_index_sequence<std::tuple_size_v<Params>>{});
                return wrap(type, std::move(value)).release();
            },
            static_cast<PyObject*>(nullptr));
    }
};

template <auto Fn, class... Options>
auto constructor(Options... options) {
    using Entry = BoundConstructor<Fn>;
    using T = typename Entry::T;
    const char* problem = keep_binding<Entry>(make_binding<typename Entry::Params>(Borrow::none, options...));
    auto signature = signature_text(nullptr, options...);
    // A fault is reported when the class is built, not while the tables are made.
    return Constructor<T>{&Entry::entry, [signature, problem] {
                              if (problem != nullptr) fault(std::string("constructor: ") + problem);
                              return signature;
                          }};
}

}  // namespace velmoran::py
