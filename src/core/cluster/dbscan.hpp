// DBSCAN: density clusters grown from core points (rows with at least
// `min_samples` rows, themselves included, within distance `eps`); rows no
// cluster reaches are noise, labelled -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct DBSCAN {
    double eps = 0.5;  // only its square is used, so a negative eps acts as its magnitude
    std::size_t min_samples = 5;

    // Fitted state, present together.
    std::optional<std::vector<std::int64_t>> labels;
    std::optional<std::vector<std::uint64_t>> core_sample_indices;  // ascending

    // "Input array is empty", then "Input contains NaN or infinity values"; a
    // failed fit changes nothing.
    Status fit(MatrixView<double> X);
    Result<std::vector<std::int64_t>> fit_predict(MatrixView<double> X);
};

}  // namespace velmoran
