// Local outlier factor: how isolated each row is compared with its k nearest
// neighbours, from k-distances, reachability distances and local densities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct LocalOutlierFactor {
    std::size_t n_neighbors = 20;
    double contamination = 0.1;
    std::optional<Array2<double>> train_x;  // row-major copy of the last fitted X
    std::optional<Array1<double>> negative_outlier_factor;

    Status fit(MatrixView<double> X);
    // Fits, then labels the n * contamination (rounded up) most outlying rows -1
    // and the others 1. Rows tied with the last of them join it only when all fit
    // in that count, else none does; a NaN factor is never an outlier.
    Result<Array1<std::int64_t>> fit_predict(MatrixView<double> X);
};

}  // namespace velmoran
