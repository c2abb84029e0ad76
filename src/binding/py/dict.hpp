// Python dicts to and from hash maps, and dicts walked in their own order.
// Included after every other conversion so that keys and values may be anything
// the layer converts, arrays included.
#pragma once

#include <unordered_map>

#include "binding/py/numpy.hpp"

namespace velmoran::py {

// The (key, value) tuples of a dict (or a subclass), as a snapshot list, so
// conversions that run Python code cannot disturb the iteration; TypeError for
// anything else.
inline Ref dict_items(PyObject* o) {
    if (!PyDict_Check(o)) raise_expected("dict", o);
    return checked_ref(PyDict_Items(o));
}

template <class K, class V, class H, class E, class A>
struct From<std::unordered_map<K, V, H, E, A>> {
    static std::unordered_map<K, V, H, E, A> convert(PyObject* o) {
        Ref items = dict_items(o);
        const Py_ssize_t n = PyList_Size(items.get());
        std::unordered_map<K, V, H, E, A> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* pair = PyList_GetItem(items.get(), i);
            K key = From<K>::convert(PyTuple_GetItem(pair, 0));
            out.insert_or_assign(std::move(key), From<V>::convert(PyTuple_GetItem(pair, 1)));
        }
        return out;
    }
};

// A dict argument walked in the dict's own iteration order (insertion order),
// for settings applied one item at a time: read it as a parameter of this type,
// then walk it with for_each_item.
struct DictItems {
    Ref items;
};

template <>
struct From<DictItems> {
    static DictItems convert(PyObject* o) { return {dict_items(o)}; }
};

// Converts each item to (K, V) and calls f(key, value) before converting the
// next, so a failing conversion raises with the earlier items already handled.
template <class K, class V, class F>
void for_each_item(const DictItems& dict, F&& f) {
    const Py_ssize_t n = PyList_Size(dict.items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GetItem(dict.items.get(), i);
        K key = From<K>::convert(PyTuple_GetItem(pair, 0));
        f(std::move(key), From<V>::convert(PyTuple_GetItem(pair, 1)));
    }
}

// A new dict with the map's entries in the map's iteration order.
template <class K, class V, class H, class E, class A>
Ref to_python(const std::unordered_map<K, V, H, E, A>& map) {
    Ref dict = checked_ref(PyDict_New());
    for (const auto& [key, value] : map) {
        Ref k = to_python(key);
        Ref v = to_python(value);
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) raise_current();
    }
    return dict;
}

}  // namespace velmoran::py
