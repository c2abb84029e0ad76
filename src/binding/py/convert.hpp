// Conversions between Python objects and C++ values. A conversion from Python
// raises the Python exception CPython would (TypeError, OverflowError); the
// argument reader adds the "argument 'X': " prefix to TypeErrors.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/py/errors.hpp"

namespace velmoran::py {

// The UTF-8 text of a str, or `fallback` (with the error cleared) when there is none.
std::string text_or(Ref str, const char* fallback);
// str(o), never failing.
std::string text_of(PyObject* o);
// "'int' object ..." style messages name the object's type.
std::string type_name(PyObject* o);
std::string type_name_of(PyTypeObject* type);
// A type as code names it: "numpy.ndarray", "velmoran._core.SGDClassifier", and
// builtins bare ("list"), so that two types of one name never read alike.
std::string qualified_type_name(PyTypeObject* type);
// TypeError "expected {expected}, got {o's type, qualified}": every check of an
// argument's type says so.
[[noreturn]] void raise_expected(const std::string& expected, PyObject* o);

template <class T>
struct From;

template <class T>
T from_python(PyObject* o) {
    return From<T>::convert(o);
}

template <>
struct From<PyObject*> {
    static PyObject* convert(PyObject* o) { return o; }
};

// Whether o is a `bool` or NumPy's boolean scalar, the objects From<bool> takes.
bool is_boolean(PyObject* o);

// Only `bool` and NumPy's boolean scalar count; 0 and 1 do not.
template <>
struct From<bool> {
    static bool convert(PyObject* o);
};

// A count read from a negative whole number (a Python or NumPy integer) raises
// ValueError "a count must be at least 0, got -3"; the argument reader puts the
// argument's name in place of "a count".
inline constexpr const char* negative_count_subject = "a count";
std::uint64_t to_u64(PyObject* o);
std::int64_t to_i64(PyObject* o);
// Whether the integer `index` (a Python int) is below 0.
bool is_negative(PyObject* index);

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct From<T> {
    static T convert(PyObject* o) {
        if constexpr (std::is_unsigned_v<T>) {
            std::uint64_t v = to_u64(o);
            if (v > std::numeric_limits<T>::max())
                raise(PyExc_OverflowError, "out of range integral type conversion attempted");
            return static_cast<T>(v);
        } else {
            std::int64_t v = to_i64(o);
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                raise(PyExc_OverflowError, "out of range integral type conversion attempted");
            return static_cast<T>(v);
        }
    }
};

template <>
struct From<double> {
    static double convert(PyObject* o);
};

template <>
struct From<std::string> {
    static std::string convert(PyObject* o);
};

// A file path as os.fspath reads it: a str (encoded as the file system encodes
// names), bytes, or any os.PathLike object giving one of the two.
struct FilePath {
    std::string path;
};

template <>
struct From<FilePath> {
    static FilePath convert(PyObject* o);
};

template <class T>
struct From<std::optional<T>> {
    static std::optional<T> convert(PyObject* o) {
        if (o == Py_None) return std::nullopt;
        return From<T>::convert(o);
    }
};

// Any sequence but a str, which is never taken apart into characters.
template <class T>
struct From<std::vector<T>> {
    static std::vector<T> convert(PyObject* o);
};

Py_ssize_t sequence_length(PyObject* o);  // raises for str and non-sequences

template <class T>
std::vector<T> From<std::vector<T>>::convert(PyObject* o) {
    Py_ssize_t n = sequence_length(o);
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = checked_ref(PySequence_GetItem(o, i));
        out.push_back(From<T>::convert(item.get()));
    }
    return out;
}

// A list of columns, each a sequence of values. A 2-D array or table holds rows
// x columns: read as a sequence it would give its rows as columns, so anything
// with an ndim of 2 or more is refused (TypeError).
template <class T>
struct Columns {
    std::vector<std::vector<T>> columns;
};

void refuse_rows_as_columns(PyObject* o);

template <class T>
struct From<Columns<T>> {
    static Columns<T> convert(PyObject* o) {
        refuse_rows_as_columns(o);
        return {From<std::vector<std::vector<T>>>::convert(o)};
    }
};

// A tuple (or a subclass of it) of exactly two items; another length raises
// ValueError stating both lengths.
void check_pair(PyObject* o);

template <class A, class B>
struct From<std::pair<A, B>> {
    static std::pair<A, B> convert(PyObject* o) {
        check_pair(o);
        A first = From<A>::convert(PyTuple_GetItem(o, 0));
        return {std::move(first), From<B>::convert(PyTuple_GetItem(o, 1))};
    }
};

// ---- to Python ----------------------------------------------------------------

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref to_python(Ref r) { return r; }
inline Ref to_python(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref to_python(double v) { return checked_ref(PyFloat_FromDouble(v)); }
inline Ref to_python(const std::string& s) {
    return checked_ref(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}
inline Ref to_python(const char* s) { return checked_ref(PyUnicode_FromString(s)); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Ref to_python(T v) {
    if constexpr (std::is_unsigned_v<T>) return checked_ref(PyLong_FromUnsignedLongLong(v));
    else return checked_ref(PyLong_FromLongLong(v));
}
// Declared ahead so that optionals and pairs of lists convert too.
template <class T>
Ref to_python(const std::vector<T>& values);
template <class A, class B>
Ref to_python(const std::pair<A, B>& p);

template <class T>
Ref to_python(const std::optional<T>& v) {
    return v ? to_python(*v) : none();
}
template <class T>
Ref to_python(const std::vector<T>& values) {
    Ref list = checked_ref(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), to_python(values[i]).release());
    return list;
}
template <class A, class B>
Ref to_python(const std::pair<A, B>& p) {
    Ref first = to_python(p.first);
    Ref second = to_python(p.second);
    return checked_ref(PyTuple_Pack(2, first.get(), second.get()));
}
Ref to_bytes(const std::vector<std::uint8_t>& bytes);

}  // namespace velmoran::py
