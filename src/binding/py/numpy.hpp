// NumPy arrays across the boundary: typed read-only views of arguments (exact
// element type and rank, any strides) and results handed to NumPy without a copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/py/convert.hpp"
#include "core/base/array.hpp"
#include "core/base/matrix_buffer.hpp"

namespace velmoran::py {

template <class T>
struct ElementType;
template <>
struct ElementType<double> {
    static constexpr char kind = 'f';
    static constexpr int typenum = NPY_FLOAT64;
    static constexpr const char* name = "float64";
};
template <>
struct ElementType<float> {
    static constexpr char kind = 'f';
    static constexpr int typenum = NPY_FLOAT32;
    static constexpr const char* name = "float32";
};
template <>
struct ElementType<std::int64_t> {
    static constexpr char kind = 'i';
    static constexpr int typenum = NPY_INT64;
    static constexpr const char* name = "int64";
};
template <>
struct ElementType<std::uint64_t> {
    static constexpr char kind = 'u';
    static constexpr int typenum = NPY_UINT64;
    static constexpr const char* name = "uint64";
};

// Checks that `o` is an ndarray of the element type and rank; returns it as a
// new reference whose strides are whole elements and whose data is aligned
// (copying only the rare array that is neither).
Ref checked_array(PyObject* o, char kind, int itemsize, const char* type_name, int ndim);

template <class T, std::size_t N>
struct ArrayArg;

template <class T>
struct ArrayArg<T, 1> {
    Ref owner;
    VectorView<T> view;
};

template <class T>
struct ArrayArg<T, 2> {
    Ref owner;
    MatrixView<T> view;
};

template <class T>
using VectorArg = ArrayArg<T, 1>;
template <class T>
using MatrixArg = ArrayArg<T, 2>;

template <class T, std::size_t N>
struct From<ArrayArg<T, N>> {
    static ArrayArg<T, N> convert(PyObject* o) {
        using E = ElementType<T>;
        Ref array = checked_array(o, E::kind, sizeof(T), E::name, int(N));
        auto a = reinterpret_cast<PyArrayObject*>(array.get());
        const npy_intp* shape = PyArray_DIMS(a);
        const npy_intp* strides = PyArray_STRIDES(a);
        auto data = static_cast<const T*>(PyArray_DATA(a));
        constexpr auto step = static_cast<npy_intp>(sizeof(T));
        if constexpr (N == 1) {
            return {std::move(array), VectorView<T>{data, std::size_t(shape[0]), strides[0] / step}};
        } else {
            return {std::move(array), MatrixView<T>{data, std::size_t(shape[0]), std::size_t(shape[1]),
                                                    strides[0] / step, strides[1] / step}};
        }
    }
};

// An owned row-major copy of a 2-D float64 array argument, for a parameter that
// an object keeps after the call (the caller's array is not kept).
template <>
struct From<Array2<double>> {
    static Array2<double> convert(PyObject* o);
};

// Hands `data` to a new NumPy array of the given shape without copying: the
// array's base object owns the buffer from now on.
Ref hand_over(std::vector<double>&& data, const npy_intp* shape, int ndim, MemoryOrder order);
Ref hand_over(std::vector<float>&& data, const npy_intp* shape, int ndim, MemoryOrder order);
Ref hand_over(std::vector<std::int64_t>&& data, const npy_intp* shape, int ndim, MemoryOrder order);
Ref hand_over(std::vector<std::uint64_t>&& data, const npy_intp* shape, int ndim, MemoryOrder order);

template <class T, std::size_t N>
Ref to_python(NdArray<T, N>&& a) {
    npy_intp shape[N];
    for (std::size_t i = 0; i < N; ++i) shape[i] = static_cast<npy_intp>(a.shape[i]);
    return hand_over(std::move(a.data), shape, int(N), a.order);
}

// Hands a matrix's buffer to a new NumPy array without copying.
Ref to_python(MatrixBuffer&& m);

// A 1-D array over the values, without a copy.
template <class T>
Ref to_array(std::vector<T>&& values) {
    npy_intp shape[1] = {static_cast<npy_intp>(values.size())};
    return hand_over(std::move(values), shape, 1, MemoryOrder::c);
}

// A copy for getters that must not give away the object's own buffer.
template <class T, std::size_t N>
Ref to_python(const NdArray<T, N>& a) {
    return to_python(NdArray<T, N>(a));
}

template <class T, std::size_t N>
Ref to_python(const std::optional<NdArray<T, N>>& a) {
    return a ? to_python(*a) : none();
}

}  // namespace velmoran::py
