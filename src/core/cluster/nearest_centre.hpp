// The nearest centre of a row of the centres' width, as the centroid models
// label rows: squared distances summed in column order; only a strictly smaller
// distance wins, so ties go to the lowest index, a NaN distance never wins and a
// row no centre brings below +infinity gets 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

inline std::size_t nearest_centre(VectorView<double> x, const Array2<double>& centres) {
    const std::size_t k = centres.shape[0], width = centres.shape[1];
    std::size_t best = 0;
    double best_d2 = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < k; ++c) {
        const double* centre = centres.data.data() + c * width;
        double d2 = -0.0;
        for (std::size_t j = 0; j < width; ++j) {
            const double diff = x[j] - centre[j];
            d2 += diff * diff;
        }
        if (d2 < best_d2) {
            best_d2 = d2;
            best = c;
        }
    }
    return best;
}

// The nearest centre of every row of X, on the worker pool (rows are independent).
std::vector<std::int64_t> nearest_centre_labels(MatrixView<double> X, const Array2<double>& centres);

// The predict of MeanShift and AffinityPropagation: "Model not fitted" without
// centres, "Feature mismatch" for X of another width, else the nearest centre
// of every row.
Result<std::vector<std::int64_t>> predict_nearest(const std::optional<Array2<double>>& centres, MatrixView<double> X);

}  // namespace velmoran
