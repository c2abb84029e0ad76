/*
 * Matches a Python call's arguments to named parameters and rewrites conversion errors so they
 * name the argument. A Call is built from either the vectorcall layout or a tuple and dict pair,
 * and it stores borrowed positional pointers and (name, value) keyword pairs. match then fills one
 * slot per parameter, raising TypeError for surplus, unknown, duplicate or missing arguments, with
 * messages that name "Class.method". Only the dict form keeps its own references, through the
 * items list. Conversions that fail later come through reraise_for_argument.
 */
#include "binding/py/args.hpp"

#include <cstring>
#include <string_view>

#include "core/base/format.hpp"

namespace velmoran::py {
namespace {

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator before item i is ", " between items, " and " before the last of two, and
        // ", and " before the last of three or more. For example, a, b, c gives 'a', 'b', and 'c'.
        if (i > 0) out += (i + 1 == names.size()) ? (names.size() > 2 ? ", and " : " and ") : ", ";
        out += "'" + names[i] + "'";
    }
    return out;
}

}  // namespace

void reraise_for_argument(const char* name) {
    const bool type_error = PyErr_ExceptionMatches(PyExc_TypeError);
    const bool overflow = PyErr_ExceptionMatches(PyExc_OverflowError);
    // Any other exception class is left pending and propagates unchanged.
    if (!type_error && !overflow && !PyErr_ExceptionMatches(PyExc_ValueError)) throw ErrorAlreadySet{};
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const std::string text = value ? text_of(value) : std::string();
    const std::string_view subject = negative_count_subject;
    // A ValueError is rewritten only when its message begins with negative_count_subject. That
    // prefix is cut and the argument name put in its place, giving the "X must be at least 0, got
    // -1" form.
    const bool negative_count = !type_error && !overflow && text.starts_with(subject);
    if (!type_error && !overflow && !negative_count) {
        // Every other ValueError is put back as fetched (now normalised).
        PyErr_Restore(type, value, traceback);
        throw ErrorAlreadySet{};
    }
    // Only the message text carries into the new exception, so the fetched references are dropped
    // here and the original traceback is lost.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (negative_count) raise(PyExc_ValueError, name + text.substr(subject.size()));
    // TypeError and OverflowError keep their class and gain the "argument 'name': " prefix.
    raise(type_error ? PyExc_TypeError : PyExc_OverflowError, format("argument '{}': {}", name, text));
}

Call::Call(const char* function, PyTypeObject* owner, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : function_(function), owner_(owner), positional_(args, args + nargs) {
    if (kwnames != nullptr) {
        Py_ssize_t n = PyTuple_Size(kwnames);
        // In vectorcall, the keyword values follow the nargs positional ones in args, in kwnames
        // order.
        for (Py_ssize_t i = 0; i < n; ++i) keywords_.emplace_back(PyTuple_GetItem(kwnames, i), args[nargs + i]);
    }
}

Call::Call(const char* function, PyTypeObject* owner, PyObject* args, PyObject* kwargs)
    : function_(function), owner_(owner) {
    Py_ssize_t n = PyTuple_Size(args);
    // The tuple items are borrowed, so the args tuple must outlive the Call.
    for (Py_ssize_t i = 0; i < n; ++i) positional_.push_back(PyTuple_GetItem(args, i));
    if (kwargs != nullptr) {
        // The items list owns a reference to every name and value we keep.
        kwargs_items_ = checked_ref(PyDict_Items(kwargs));
        Py_ssize_t k = PyList_Size(kwargs_items_.get());
        for (Py_ssize_t i = 0; i < k; ++i) {
            PyObject* pair = PyList_GetItem(kwargs_items_.get(), i);
            keywords_.emplace_back(PyTuple_GetItem(pair, 0), PyTuple_GetItem(pair, 1));
        }
    }
}

std::string Call::display_name() const {
    if (owner_ == nullptr) return function_;
    // A constructor is reported by the class name alone, as in "MinMaxScaler() takes ...".
    if (std::strcmp(function_, "__new__") == 0) return type_name_of(owner_);
    return type_name_of(owner_) + "." + function_;
}

void Call::match(const char* const* names, const bool* required, PyObject** slots, std::size_t count,
                 bool collect_varargs) {
    parsed_ = true;
    // With varargs, no positional argument fills a named slot; all of them stay in positional_ for
    // the *args vector.
    std::size_t npositional = collect_varargs ? 0 : positional_.size();
    if (npositional > count) {
        std::string takes = count == 0 ? "no arguments" : format("{} positional arguments", count);
        // For example, 3 positional arguments given to a method with 2 parameters gives "Class.m()
        // takes 2 positional arguments but 3 were given".
        if (count == 1) takes = "1 positional argument";
        raise(PyExc_TypeError, format("{}() takes {} but {} were given", display_name(), takes, npositional));
    }
    for (std::size_t i = 0; i < npositional; ++i) slots[i] = positional_[i];

    for (auto [name, value] : keywords_) {
        std::size_t found = count;
        for (std::size_t i = 0; i < count; ++i)
            if (PyUnicode_CompareWithASCIIString(name, names[i]) == 0) found = i;
        if (found == count)
            raise(PyExc_TypeError,
                  format("{}() got an unexpected keyword argument '{}'", display_name(), text_of(name)));
        // A slot already filled, by position or by an earlier keyword, means the same parameter
        // was given twice.
        if (slots[found] != nullptr)
            raise(PyExc_TypeError, format("{}() got multiple values for argument '{}'", display_name(), names[found]));
        slots[found] = value;
    }

    // The missing names are gathered so one TypeError lists them all, as in "missing 2 required
    // arguments: 'X' and 'y'".
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < count; ++i)
        if (slots[i] == nullptr && required[i]) missing.emplace_back(names[i]);
    if (!missing.empty())
        raise(PyExc_TypeError, format("{}() missing {} required argument{}: {}", display_name(), missing.size(),
                                      missing.size() == 1 ? "" : "s", quoted_list(missing)));
}

}  // namespace velmoran::py
