/*
 * Moves C++ buffers into NumPy arrays without copying them, and checks NumPy array arguments. Each
 * owned buffer is wrapped in a capsule that becomes the new array's base object, so the buffer is
 * freed when the array is. An empty buffer instead lets NumPy allocate the array itself.
 * checked_array returns the caller's own array unless its strides or alignment force a C-order
 * copy.
 */
#include "binding/py/numpy.hpp"

#include "core/base/format.hpp"
#include "core/base/row_major.hpp"

namespace velmoran::py {
namespace {

// The capsule's destructor finds the vector by the same capsule name it was created with, then
// deletes it.
template <class T>
void free_buffer(PyObject* capsule) {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "velmoran.buffer"));
}

template <class T>
Ref hand_over_typed(std::vector<T>&& data, const npy_intp* shape, int ndim, MemoryOrder order, int typenum) {
    // Both flag sets mark the buffer as contiguous, aligned and writeable, in Fortran order or C
    // order.
    int flags = order == MemoryOrder::fortran ? NPY_ARRAY_FARRAY : NPY_ARRAY_CARRAY;
    if (data.empty()) {
        // Nothing to hand over: NumPy allocates the empty array itself.
        return checked_ref(PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(shape), typenum, nullptr, nullptr, 0,
                                       order == MemoryOrder::fortran ? NPY_ARRAY_F_CONTIGUOUS : 0, nullptr));
    }
    // The vector is moved to the heap so its storage outlives this call; until the capsule exists,
    // this function must delete it itself.
    auto owned = new std::vector<T>(std::move(data));
    Ref capsule = Ref::steal(PyCapsule_New(owned, "velmoran.buffer", &free_buffer<T>));
    if (!capsule) {
        delete owned;
        raise_current();
    }
    // Strides are null, so NumPy works them out from the shape, the item size and the flags.
    Ref array = checked_ref(PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(shape), typenum, nullptr,
                                        owned->data(), int(sizeof(T)), flags, nullptr));
    // PyArray_SetBaseObject takes over the capsule reference, hence release(); from here on the
    // array's last reference frees the buffer.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) raise_current();
    return array;
}

}  // namespace

Ref checked_array(PyObject* o, char kind, int itemsize, const char* type_name_text, int ndim) {
    if (!PyArray_Check(o)) raise_expected("numpy.ndarray", o);
    auto a = reinterpret_cast<PyArrayObject*>(o);
    PyArray_Descr* descr = PyArray_DESCR(a);
    bool native = PyArray_ISNBO(descr->byteorder);
    if (descr->kind != kind || PyArray_ITEMSIZE(a) != itemsize || !native || PyArray_TYPE(a) == NPY_LONGDOUBLE) {
        std::string got = text_of(reinterpret_cast<PyObject*>(descr));
        raise(PyExc_TypeError, format("type mismatch: expected an array of {}, got {}", type_name_text, got));
    }
    if (PyArray_NDIM(a) != ndim)
        raise(PyExc_TypeError,
              format("dimensionality mismatch: expected {} dimensions, got {}", ndim, PyArray_NDIM(a)));
    bool whole_strides = true;
    // The views divide strides by sizeof(T), so each stride must be a whole number of elements.
    // For example, a 12-byte stride over float64 fails this test and the array is copied.
    for (int d = 0; d < ndim; ++d) whole_strides = whole_strides && PyArray_STRIDES(a)[d] % itemsize == 0;
    if (whole_strides && PyArray_ISALIGNED(a)) return Ref::borrow(o);
    return checked_ref(PyArray_NewCopy(a, NPY_CORDER));
}

Ref to_python(MatrixBuffer&& m) {
    npy_intp shape[2] = {static_cast<npy_intp>(m.shape[0]), static_cast<npy_intp>(m.shape[1])};
    // A null data pointer gives an empty float64 array that NumPy allocates.
    if (!m.data) return checked_ref(PyArray_New(&PyArray_Type, 2, shape, NPY_FLOAT64, nullptr, nullptr, 0, 0, nullptr));
    // The capsule is built before the pointer leaves m, so if creating it fails, m still owns the
    // buffer.
    Ref capsule = Ref::steal(PyCapsule_New(m.data.get(), "velmoran.buffer",
                                           [](PyObject* c) { std::free(PyCapsule_GetPointer(c, "velmoran.buffer")); }));
    if (!capsule) raise_current();
    double* data = m.data.release();
    Ref array = checked_ref(PyArray_New(&PyArray_Type, 2, shape, NPY_FLOAT64, nullptr, data, int(sizeof(double)),
                                        NPY_ARRAY_CARRAY, nullptr));
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) raise_current();
    return array;
}

Array2<double> From<Array2<double>>::convert(PyObject* o) {
    MatrixArg<double> a = From<MatrixArg<double>>::convert(o);
    return Array2<double>({a.view.rows, a.view.cols}, row_major_copy(a.view));
}

Ref hand_over(std::vector<double>&& data, const npy_intp* shape, int ndim, MemoryOrder order) {
    return hand_over_typed(std::move(data), shape, ndim, order, NPY_FLOAT64);
}
Ref hand_over(std::vector<float>&& data, const npy_intp* shape, int ndim, MemoryOrder order) {
    return hand_over_typed(std::move(data), shape, ndim, order, NPY_FLOAT32);
}
Ref hand_over(std::vector<std::int64_t>&& data, const npy_intp* shape, int ndim, MemoryOrder order) {
    return hand_over_typed(std::move(data), shape, ndim, order, NPY_INT64);
}
Ref hand_over(std::vector<std::uint64_t>&& data, const npy_intp* shape, int ndim, MemoryOrder order) {
    return hand_over_typed(std::move(data), shape, ndim, order, NPY_UINT64);
}

}  // namespace velmoran::py
