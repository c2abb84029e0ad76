/*
 * Registers with os.register_at_fork a child-side handler that gives back borrows held by threads
 * other than the forking one, since those threads no longer run in the child.
 */
#include "binding/py/borrow.hpp"

namespace velmoran::py {
namespace {

PyObject* release_other_threads_borrows(PyObject*, PyObject*) {
    BorrowGuard::release_other_threads();
    Py_RETURN_NONE;
}

// METH_NOARGS, so the handler is called with no argument object.
PyMethodDef after_fork_in_child = {"_release_other_threads_borrows", release_other_threads_borrows, METH_NOARGS,
                                   nullptr};

}  // namespace

void release_borrows_in_forked_children() {
    Ref os = checked_ref(PyImport_ImportModule("os"));
    Ref handler = checked_ref(PyCFunction_NewEx(&after_fork_in_child, nullptr, nullptr));
    Ref register_at_fork = checked_ref(PyObject_GetAttrString(os.get(), "register_at_fork"));
    Ref no_args = checked_ref(PyTuple_New(0));
    Ref keywords = checked_ref(Py_BuildValue("{s:O}", "after_in_child", handler.get()));
    // Only failures matter here; the returned None is dropped.
    checked_ref(PyObject_Call(register_at_fork.get(), no_args.get(), keywords.get()));
}

}  // namespace velmoran::py
