/*
 * Builds the CPython heap types behind each ClassDef, plus the shared pieces their tables splice
 * in. ClassDef::type passes its rows to collect_members, which checks that each row belongs to the
 * class and ends both lists with the empty entries CPython stops at. It then hands them to
 * build_type, with the documentation text stored by keep. The pickling rows read the state as
 * bytes and refuse protocols below 2 before deferring to object's own __reduce_ex__.
 */
#include "binding/py/class.hpp"

#include <deque>
#include <string_view>

namespace velmoran::py {

// A deque never moves its elements when one is pushed at the back, so every pointer returned
// earlier stays valid; the store is made with new and never freed, so it outlives static
// destruction at exit too.
const char* keep(std::string text) {
    // Type objects live until the process ends, and so do their texts.
    static auto* texts = new std::deque<std::string>();
    texts->push_back(std::move(text));
    return texts->back().c_str();
}

// Used as tp_new when a class has no constructor: calling the class from Python raises TypeError,
// and the null return with the error set follows CPython's failure protocol.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "No constructor defined");
    return nullptr;
}

PyTypeObject* build_type(const std::string& name, const char* doc, std::size_t basicsize, newfunc constructor,
                         destructor dealloc, PyMethodDef* methods, PyGetSetDef* properties) {
    // PyType_FromSpec reads slots up to the {0, nullptr} entry, so that entry must stay last.
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(constructor)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_methods, methods},
        {Py_tp_getset, properties},
        {0, nullptr},
    };
    // No Py_TPFLAGS_BASETYPE: the classes are final. Without dict and weak-list
    // offsets, instances have neither.
    PyType_Spec spec{keep("velmoran._core." + name), static_cast<int>(basicsize), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    // The pending error is fetched and normalised so that `cause` is an exception instance, fit to
    // become the __cause__ of the RuntimeError.
    if (type == nullptr) {
        PyObject *cause_type, *cause, *traceback;
        PyErr_Fetch(&cause_type, &cause, &traceback);
        PyErr_NormalizeException(&cause_type, &cause, &traceback);
        // If making the RuntimeError fails, `error` is empty, its own error stays pending and
        // `cause` is released below.
        Ref error = Ref::steal(PyObject_CallFunction(PyExc_RuntimeError, "s",
                                                     ("An error occurred while initializing class " + name).c_str()));
        // PyException_SetCause steals the reference to `cause`, so it is released only on the
        // other branch.
        if (error && cause != nullptr) PyException_SetCause(error.get(), cause);
        else Py_XDECREF(cause);
        Py_XDECREF(cause_type);
        Py_XDECREF(traceback);
        if (error) PyErr_SetObject(PyExc_RuntimeError, error.get());
        throw ErrorAlreadySet{};
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

StateBytes From<StateBytes>::convert(PyObject* o) {
    if (!PyBytes_Check(o)) raise_expected("bytes", o);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(o, &data, &size) < 0) raise_current();
    return {Ref::borrow(o), {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)}};
}

// pickle.dumps(obj, protocol=1) raises "cannot pickle 'X' object with protocol 1: protocol 2 or
// later is needed".
Ref reduce_ex(PyObject* self, Call& call) {
    auto [protocol] = call.args(arg<std::int64_t>("protocol"));
    if (protocol < 2)
        raise(PyExc_TypeError, "cannot pickle '" + type_name(self) + "' object with protocol " +
                                   std::to_string(protocol) + ": protocol 2 or later is needed");
    // object.__reduce_ex__ is called with self passed explicitly; calling self.__reduce_ex__ would
    // come back into this method.
    Ref base = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    return checked_ref(PyObject_CallMethod(base.get(), "__reduce_ex__", "OL", self, static_cast<long long>(protocol)));
}

namespace {

// Recurses into each row's group, so rows from pickling<T>() and the like land in table order; a
// row with no owner is taken for any class.
void collect(const std::vector<Member>& members, const void* owner, const char* class_name,
             std::vector<PyMethodDef>& methods, std::vector<PyGetSetDef>& properties) {
    for (const Member& m : members) {
        if (m.owner != nullptr && m.owner != owner)
            fault(std::string("an entry of class ") + class_name + " was made for another type");
        if (m.fault != nullptr) fault(std::string("class ") + class_name + ": " + m.fault);
        if (m.method) methods.push_back(*m.method);
        if (m.property) properties.push_back(*m.property);
        collect(m.group, owner, class_name, methods, properties);
    }
}

}  // namespace

void collect_members(const std::vector<Member>& members, const void* owner, const char* class_name,
                     std::vector<PyMethodDef>& methods, std::vector<PyGetSetDef>& properties) {
    collect(members, owner, class_name, methods, properties);
    // The terminators are appended after every row, since CPython reads both arrays up to an entry
    // with a null name.
    methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    properties.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
}

std::vector<Member> members(std::initializer_list<std::vector<Member>> groups) {
    std::vector<Member> all;
    // Groups are joined in order; duplicates are kept.
    for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

std::string checked_when(const std::vector<PyMethodDef>& methods) {
    for (const auto& method : methods)
        if (method.ml_name && std::string_view(method.ml_name) == "split") return "when splitting";
    return "when fitting";
}

}  // namespace velmoran::py
