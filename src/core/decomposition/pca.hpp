// Principal component analysis: the leading eigenvectors of the sample covariance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"
#include "core/base/unfilled_matrix.hpp"

namespace velmoran {

struct PCA {
    std::optional<std::uint64_t> random_state;  // seed of the eigensolver's start vectors; none means 0
    std::size_t n_components = 2;
    std::optional<Array2<double>> components;  // k x p, one component per row
    std::optional<Array1<double>> explained_variance;
    std::optional<Array1<double>> explained_variance_ratio;
    std::optional<Array1<double>> mean;

    // On failure the fitted fields stay as they were.
    Status fit(MatrixView<double> X);
    Result<UnfilledMatrix> transform(MatrixView<double> X) const;
    Result<UnfilledMatrix> inverse_transform(MatrixView<double> Z) const;
    Result<UnfilledMatrix> fit_transform(MatrixView<double> X);
};

}  // namespace velmoran
