/*
 * Copies views for scaler transforms, keeping their memory order, and checks that restored
 * per-column state arrays match the fitted width.
 */
#include "core/preprocessing/shared.hpp"

#include "core/base/format.hpp"

namespace velmoran::preprocessing {

Array2<double> copy_for_transform(MatrixView<double> X) {
    // A view that is both row- and column-contiguous, such as a single row or column, gets
    // row-major order.
    bool fortran = X.f_contiguous() && !X.c_contiguous();
    Array2<double> out({X.rows, X.cols}, 0.0);
    out.order = fortran ? MemoryOrder::fortran : MemoryOrder::c;
    for (std::size_t i = 0; i < X.rows; ++i)
        for (std::size_t j = 0; j < X.cols; ++j) out.data[fortran ? j * X.rows + i : i * X.cols + j] = X(i, j);
    return out;
}

// Reports only the first array whose length differs; an empty list passes.
Status check_state_lengths(const char* model, std::size_t width, std::initializer_list<NamedArray> arrays) {
    for (const NamedArray& a : arrays)
        if (a.values.size() != width)
            return fail(format("{} state is inconsistent: {} has {} entries, expected {}", model, a.name,
                               a.values.size(), width));
    return {};
}

}  // namespace velmoran::preprocessing
