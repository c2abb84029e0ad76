/*
 * Keeps one map, for the whole process, from each Python type to its declared setting ranges.
 * register_settings fills it and registered_settings reads it. The Python function _setting_ranges
 * turns each entry into a tuple for that class.
 */
#include "binding/py/settings.hpp"

#include <map>

#include "binding/py/module.hpp"

namespace velmoran::py {
namespace {

// The map is a function-local static, so it is built on first use, even when a registration runs
// during other static initialisation.
std::map<PyTypeObject*, std::vector<NamedRange>>& registry() {
    static std::map<PyTypeObject*, std::vector<NamedRange>> settings;
    return settings;
}

Ref describe(const NamedRange& setting) {
    const SettingRange& r = setting.range;
    return checked_ref(Py_BuildValue("(ssOdOdOO)", setting.name, r.text().c_str(), r.integer ? Py_True : Py_False,
                                     r.low, r.low_open ? Py_True : Py_False, r.high, r.high_open ? Py_True : Py_False,
                                     r.at_fit ? Py_True : Py_False));
}

Ref setting_ranges(PyObject* cls) {
    if (!PyType_Check(cls)) raise_expected("a class of velmoran._core", cls);
    Ref list = checked_ref(PyList_New(0));
    // A type that has no entry in the map gives an empty list, not an error.
    if (const auto* settings = registered_settings(reinterpret_cast<PyTypeObject*>(cls)))
        for (const auto& setting : *settings)
            if (PyList_Append(list.get(), describe(setting).get()) < 0) raise_current();
    return list;
}

}  // namespace

// Registering the same type again replaces its earlier list.
void register_settings(PyTypeObject* type, std::vector<NamedRange> settings) { registry()[type] = std::move(settings); }

const std::vector<NamedRange>* registered_settings(PyTypeObject* type) {
    auto found = registry().find(type);
    return found == registry().end() ? nullptr : &found->second;
}

PyMethodDef* setting_ranges_function() { return function<"_setting_ranges", &setting_ranges>("cls"); }

}  // namespace velmoran::py
