/*
 * Turns three NumPy vectors into a core CSR matrix: each array must be contiguous, and build_csr's
 * refusals are raised.
 */
#include "binding/py/csr.hpp"

#include <span>

namespace velmoran::py {
namespace {

template <class T>
std::span<const T> elements(const VectorArg<T>& a) {
    // Covers view.size elements from view.data, which is meaningful only for a contiguous view, as
    // checked before the matrix is built.
    return {a.view.data, a.view.size};
}

void require_contiguous(const VectorArg<double>& data, const VectorArg<std::uint64_t>& indices,
                        const VectorArg<std::uint64_t>& indptr) {
    if (!data.view.contiguous() || !indices.view.contiguous() || !indptr.view.contiguous())
        raise(PyExc_ValueError, "Array must be contiguous");
}

}  // namespace

CsrArg build_csr_from(VectorArg<double> data, VectorArg<std::uint64_t> indices, VectorArg<std::uint64_t> indptr,
                      std::uint64_t rows, std::uint64_t cols) {
    require_contiguous(data, indices, indptr);
    CsrMatrix matrix = unwrap(build_csr(elements(data), elements(indices), elements(indptr), rows, cols));
    // The arrays move into CsrArg next to the matrix, so the buffers it views live as long as it
    // does.
    return {std::move(data), std::move(indices), std::move(indptr), matrix};
}

}  // namespace velmoran::py
