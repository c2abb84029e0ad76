#include "core/base/validate.hpp"

#include <cmath>

#include "core/base/format.hpp"

namespace velmoran {

bool all_finite(MatrixView<double> X) {
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j)
            if (!std::isfinite(X(i, j))) return false;
    return true;
}

bool all_finite(VectorView<double> v) {
    for (std::size_t i = 0; i < v.size; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

Status check_contiguous(VectorView<double> y) {
    if (!y.contiguous()) return fail("Array must be contiguous");
    return {};
}

Status check_fit_arrays(MatrixView<double> X, VectorView<double> y) {
    VM_TRY(check_contiguous(y));
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j)
            if (std::isinf(X(i, j))) return fail("Input contains infinity");
    return {};
}

Status check_sample_count(MatrixView<double> X, VectorView<double> y) {
    if (X.rows != y.size) return fail(format("Sample count mismatch: X has {} rows, y has {} elements", X.rows, y.size));
    return {};
}

Status check_labels(VectorView<double> y) {
    for (std::size_t i = 0; i < y.size; ++i)
        if (std::isnan(y[i])) return fail("Labels must not be NaN");
    return {};
}

}  // namespace velmoran
