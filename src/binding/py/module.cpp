/*
 * Registers Python objects on a module. add_name looks up the module's __all__, creates an empty
 * list for it when the attribute is missing, appends the name and then sets the attribute.
 * add_function builds a function object from a static method definition and passes it to add_name
 * under the function's own __name__.
 */
#include "binding/py/module.hpp"

namespace velmoran::py {

void add_name(PyObject* module, const char* name, PyObject* object) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ starts a new list; any other lookup error is raised as it stands.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_current();
        PyErr_Clear();
        all = checked_ref(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) raise_current();
    }
    Ref text = checked_ref(PyUnicode_FromString(name));
    // If __all__ is not a list the append fails; that Python error is cleared and fault's message
    // is raised in its place.
    if (PyList_Append(all.get(), text.get()) < 0) {
        PyErr_Clear();
        fault("could not append a name to __all__");
    }
    if (PyObject_SetAttrString(module, name, object) < 0) raise_current();
}

void add_function(PyObject* module, PyMethodDef* definition) {
    Ref module_name = checked_ref(PyModule_GetNameObject(module));
    Ref function = checked_ref(PyCFunction_NewEx(definition, module, module_name.get()));
    Ref name = checked_ref(PyObject_GetAttrString(function.get(), "__name__"));
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
    if (text == nullptr) raise_current();
    add_name(module, text, function.get());
}

}  // namespace velmoran::py
