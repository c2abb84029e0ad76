#include "core/base/validate.hpp"

#include <cmath>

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

}  // namespace velmoran
