// Reading a call's arguments by name with defaults. A method body reads
//
//     auto [X, y] = call.args(arg<MatrixArg<double>>("X"), arg<std::optional<double>>("alpha", {}));
//
// Missing, duplicate, unexpected and surplus arguments raise TypeError;
// conversions run in parameter order after the object's borrow is taken, and a
// failed conversion raises TypeError "argument 'X': ...", a number past the
// member's type OverflowError "argument 'X': ...", a negative count ValueError
// "X must be at least 0, got -1" (other errors pass unchanged).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "binding/py/borrow.hpp"
#include "binding/py/convert.hpp"

namespace velmoran::py {

// Adds the "argument 'X': " prefix to a pending TypeError or OverflowError, and
// names the argument in a pending refusal of a negative count.
[[noreturn]] void reraise_for_argument(const char* name);

template <class T>
T convert_argument(const char* name, PyObject* value) {
    try {
        return From<T>::convert(value);
    } catch (const ErrorAlreadySet&) {
        reraise_for_argument(name);
    }
}

// A parameter read as T; without a fallback it is required.
template <class T>
struct Param {
    using value_type = T;
    const char* name;
    std::optional<T> fallback;

    bool required() const { return !fallback.has_value(); }
    T read(PyObject* value) const { return value == nullptr ? *fallback : convert_argument<T>(name, value); }
};

// A parameter whose absence is told apart from every value it can take (None
// included): empty when the caller left it out, which a required one refuses.
template <class T>
struct IfGiven {
    using value_type = std::optional<T>;
    const char* name;
    bool needed = false;

    bool required() const { return needed; }
    std::optional<T> read(PyObject* value) const {
        if (value == nullptr) return std::nullopt;
        return convert_argument<T>(name, value);
    }
};

template <class T>
Param<T> arg(const char* name) {
    return {name, std::nullopt};
}
template <class T, class D>
Param<T> arg(const char* name, D&& fallback) {
    return {name, std::optional<T>(T(std::forward<D>(fallback)))};
}

class Call {
public:
    // Vectorcall form (methods and module functions); `owner` is the class of a
    // method, named in messages, or null for a module function.
    Call(const char* function, PyTypeObject* owner, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    // Tuple and dict form (constructors).
    Call(const char* function, PyTypeObject* owner, PyObject* args, PyObject* kwargs);

    // The borrow to take once the arguments are matched to parameters, and what
    // to check of the object as soon as it is held (before any conversion).
    void borrow_on_parse(BorrowFlag* flag, Borrow kind, std::function<void()> once_held = {}) {
        flag_ = flag;
        kind_ = kind;
        once_held_ = std::move(once_held);
    }

    // Each parameter is a Param<T> or an IfGiven<T>; the values come back in order.
    template <class... P>
    std::tuple<typename P::value_type...> args(const P&... params) {
        std::array<PyObject*, sizeof...(P)> slots{};
        match_all(slots, false, params...);
        return convert_all(slots, std::index_sequence_for<P...>{}, params...);
    }

    // As `args`, with surplus positional arguments collected (a `*args` parameter first).
    template <class... P>
    std::tuple<std::vector<PyObject*>, typename P::value_type...> varargs(const P&... params) {
        std::array<PyObject*, sizeof...(P)> slots{};
        match_all(slots, true, params...);
        return std::tuple_cat(std::make_tuple(std::vector<PyObject*>(positional_.begin(), positional_.end())),
                              convert_all(slots, std::index_sequence_for<P...>{}, params...));
    }

    void no_args() { args(); }
    bool parsed() const { return parsed_; }

private:
    // Matches positional and keyword arguments to the named parameters; with
    // `collect_varargs`, positional arguments are all surplus and stay in positional_.
    void match(const char* const* names, const bool* required, PyObject** slots, std::size_t count,
               bool collect_varargs);

    template <class Slots, class... P>
    void match_all(Slots& slots, bool collect_varargs, const P&... params) {
        std::array<const char*, sizeof...(P)> names{params.name...};
        std::array<bool, sizeof...(P)> required{params.required()...};
        match(names.data(), required.data(), slots.data(), sizeof...(P), collect_varargs);
    }

    template <class Slots, std::size_t... I, class... P>
    std::tuple<typename P::value_type...> convert_all(const Slots& slots, std::index_sequence<I...>,
                                                      const P&... params) {
        borrow_.acquire(*flag_or_dummy(), kind_);
        if (once_held_) once_held_();
        // Braced initialisation keeps the conversions in parameter order.
        return std::tuple<typename P::value_type...>{params.read(slots[I])...};
    }

    BorrowFlag* flag_or_dummy() { return flag_ != nullptr ? flag_ : &unused_flag_; }

    // "Class.method" or "function", for messages.
    std::string display_name() const;

    const char* function_;
    PyTypeObject* owner_;
    std::vector<PyObject*> positional_;
    std::vector<std::pair<PyObject*, PyObject*>> keywords_;  // (name, value), borrowed
    Ref kwargs_items_;                                       // keeps dict-derived pairs alive
    BorrowFlag* flag_ = nullptr;
    BorrowFlag unused_flag_;
    Borrow kind_ = Borrow::none;
    std::function<void()> once_held_;
    BorrowGuard borrow_;
    bool parsed_ = false;
};

}  // namespace velmoran::py
