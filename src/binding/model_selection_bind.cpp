// train_test_split and the fold splitters StratifiedKFold, TimeSeriesSplit and
// GroupKFold. Every call holds the interpreter lock.
#include "binding/model_selection_doc.hpp"
#include "binding/py/module.hpp"
#include "core/model_selection/folds.hpp"
#include "core/model_selection/split.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// Row numbers become an int64 NumPy array so that PyObject_GetItem applies them as a fancy index
// to each input array.
Ref index_array(const std::vector<std::size_t>& rows) {
    return to_array(std::vector<std::int64_t>(rows.begin(), rows.end()));
}

// PyObject_Length returns -1 with a Python error set when the object has no length. raise_current
// turns that pending error into a thrown exception.
Py_ssize_t length_of(PyObject* o) {
    const Py_ssize_t n = PyObject_Length(o);
    if (n < 0) raise_current();
    return n;
}

// ---- train_test_split ----

// Labels of a plain 1-D NumPy array of integers or bools, as int64 codes: their
// texts match the values one to one, so grouping the codes groups the texts
// without making one string per row. Null for anything else.
Ref integer_codes(PyObject* labels) {
    // Only an exact ndarray qualifies, so subclasses also return null. A null result sends the
    // caller to label_texts instead.
    if (!PyArray_CheckExact(labels)) return {};
    auto a = reinterpret_cast<PyArrayObject*>(labels);
    const char kind = PyArray_DESCR(a)->kind;
    // The kinds 'i', 'u' and 'b' are signed, unsigned and bool. Floats, strings, objects and
    // arrays with more than one dimension return null.
    if (PyArray_NDIM(a) != 1 || (kind != 'i' && kind != 'u' && kind != 'b')) return {};
    // Unsigned values above the int64 range wrap, which keeps them distinct.
    return checked_ref(PyArray_FromAny(labels, PyArray_DescrFromType(NPY_INT64), 1, 1,
                                       NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
}

// Works for any iterable and groups labels by their str() text. For example, [1, "1", 2.0] gives
// the texts "1", "1" and "2.0", which is two classes.
std::vector<std::string> label_texts(PyObject* labels) {
    std::vector<std::string> texts;
    Ref iterator = checked_ref(PyObject_GetIter(labels));
    // PyIter_Next returns null both at the end of iteration and on error. The PyErr_Occurred check
    // after the loop tells these two cases apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Ref text = checked_ref(PyObject_Str(item.get()));
        texts.push_back(from_python<std::string>(text.get()));
    }
    if (PyErr_Occurred()) raise_current();
    return texts;
}

// Checks that every array has the length of the first, then computes one set of train and test row
// numbers. Each array is indexed with those rows, so all parts stay aligned row for row.
Ref train_test_split(VarArgs given, std::optional<double> test_size, std::optional<double> train_size,
                     std::optional<std::uint64_t> random_state, bool shuffle, PyObject* stratify) {
    const std::vector<PyObject*>& arrays = given.items;
    if (arrays.empty()) raise(PyExc_ValueError, "At least one array is required as input");
    const Py_ssize_t n = length_of(arrays[0]);
    for (std::size_t a = 1; a < arrays.size(); ++a)
        if (length_of(arrays[a]) != n) raise(PyExc_ValueError, "All input arrays must have the same length");

    // codes and texts are declared outside the if because labels is a span over their storage.
    // They must outlive the call to compute_split_indices.
    Ref codes;
    std::vector<std::string> texts;
    StratifyLabels labels;
    if (stratify != Py_None) {
        if (length_of(stratify) != n) raise(PyExc_ValueError, "Stratify labels length must match number of samples");
        codes = integer_codes(stratify);
        if (codes) {
            auto a = reinterpret_cast<PyArrayObject*>(codes.get());
            labels = std::span<const std::int64_t>(static_cast<const std::int64_t*>(PyArray_DATA(a)),
                                                   static_cast<std::size_t>(PyArray_DIM(a, 0)));
        } else {
            texts = label_texts(stratify);
            labels = std::span<const std::string>(texts);
        }
    }
    const SplitIndices split = unwrap(
        compute_split_indices(static_cast<std::size_t>(n), test_size, train_size, shuffle, random_state, labels));
    const Ref train = index_array(split.train);
    const Ref test = index_array(split.test);
    // Each array a fills slot 2a with its training part and slot 2a + 1 with its test part. Two
    // arrays therefore give (X_train, X_test, y_train, y_test). PyTuple_SetItem takes over the
    // reference returned by checked.
    Ref parts = checked_ref(PyTuple_New(static_cast<Py_ssize_t>(2 * arrays.size())));
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        PyTuple_SetItem(parts.get(), Py_ssize_t(2 * a), checked(PyObject_GetItem(arrays[a], train.get())));
        PyTuple_SetItem(parts.get(), Py_ssize_t(2 * a + 1), checked(PyObject_GetItem(arrays[a], test.get())));
    }
    return parts;
}

// ---- the fold splitters ----

std::span<const std::int64_t> contiguous(VectorView<std::int64_t> codes, const char* message) {
    // A span over raw data needs unit stride, so a strided view such as y[::2] is refused with the
    // caller's message.
    if (!codes.contiguous()) raise(PyExc_ValueError, message);
    return {codes.data, codes.size};
}

// A list of (train, test) pairs of int64 arrays, in fold order.
Ref folds_to_python(const std::vector<SplitIndices>& folds) {
    // PyList_SetItem steals the reference, which is why each pair is handed over with release().
    Ref list = checked_ref(PyList_New(static_cast<Py_ssize_t>(folds.size())));
    for (std::size_t k = 0; k < folds.size(); ++k) {
        Ref pair = to_python(std::pair<Ref, Ref>(index_array(folds[k].train), index_array(folds[k].test)));
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), pair.release());
    }
    return list;
}

// The first argument is the ignored _X; only y is read, as int64.
Ref stratified_split(const StratifiedKFold& s, PyObject*, VectorView<std::int64_t> y) {
    return folds_to_python(unwrap(s.split(contiguous(y, "y must be contiguous"))));
}

// Only the number of rows in X is used, so any object that supports len() works.
Ref time_series_split(const TimeSeriesSplit& s, PyObject* X) {
    return folds_to_python(unwrap(s.split(static_cast<std::size_t>(length_of(X)))));
}

// Both X and y are ignored; only the int64 group ids are read.
Ref group_split(const GroupKFold& s, PyObject*, PyObject*, VectorView<std::int64_t> groups) {
    return folds_to_python(unwrap(s.split(contiguous(groups, "groups must be contiguous"))));
}

// n_splits is declared with checked_at_fit(count_at_least(2)). shuffle and random_state are stored
// as given.
const ClassDef<StratifiedKFold> stratified_k_fold_class{
    "StratifiedKFold",
    init(arg<"n_splits", &StratifiedKFold::n_splits>(checked_at_fit(count_at_least(2))),
         arg<"shuffle", &StratifiedKFold::shuffle>(), arg<"random_state", &StratifiedKFold::random_state>()),
    {method<"split", &stratified_split>("_X", "y")},
    stratified_k_fold_doc,
};

// Same n_splits bound as the other splitters; split takes only X.
const ClassDef<TimeSeriesSplit> time_series_split_class{
    "TimeSeriesSplit",
    init(arg<"n_splits", &TimeSeriesSplit::n_splits>(checked_at_fit(count_at_least(2)))),
    {method<"split", &time_series_split>("X")},
    time_series_split_doc,
};

// split keeps the three-argument (_X, _y, groups) form, and only groups is read.
const ClassDef<GroupKFold> group_k_fold_class{
    "GroupKFold",
    init(arg<"n_splits", &GroupKFold::n_splits>(checked_at_fit(count_at_least(2)))),
    {method<"split", &group_split>("_X", "_y", "groups")},
    group_k_fold_doc,
};

}  // namespace

// Positional arguments are collected as arrays. shuffle defaults to True, stratify to None, and
// the two sizes and random_state to std::nullopt.
void add_train_test_split(PyObject* module) {
    add_function(module,
                 with_doc(function<"train_test_split", &train_test_split>(
                              star("arrays"), param("test_size", std::nullopt), param("train_size", std::nullopt),
                              param("random_state", std::nullopt), param("shuffle", true), param("stratify", Py_None)),
                          train_test_split_doc));
}

// Registers the three fold splitters. train_test_split is registered separately by
// add_train_test_split, earlier in module.cpp's order.
void bind_model_selection(PyObject* module) {
    add_class(module, stratified_k_fold_class);
    add_class(module, time_series_split_class);
    add_class(module, group_k_fold_class);
}

}  // namespace velmoran::bind
