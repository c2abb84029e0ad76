// Python dicts to and from hash maps. Included after every other conversion so
// that keys and values may be anything the layer converts, arrays included.
#pragma once

#include <unordered_map>

#include "binding/py/numpy.hpp"

namespace velmoran::py {

// Only a dict (or a subclass) is taken; its items are read from a snapshot, so
// conversions that run Python code cannot disturb the iteration.
template <class K, class V, class H, class E, class A>
struct From<std::unordered_map<K, V, H, E, A>> {
    static std::unordered_map<K, V, H, E, A> convert(PyObject* o) {
        if (!PyDict_Check(o)) raise(PyExc_TypeError, "'" + type_name(o) + "' object cannot be converted to 'dict'");
        Ref items = checked_ref(PyDict_Items(o));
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
