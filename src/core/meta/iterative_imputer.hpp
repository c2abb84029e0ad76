// Fills missing values (NaN): column means first, then for a fixed number of
// rounds every column with missing cells is re-estimated by a ridge regression
// on all the other columns, fitted on the rows where it is observed.
#pragma once

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran::meta {

struct IterativeImputer {
    std::size_t max_iter = 10;

    // X with every NaN replaced; observed cells are never changed.
    Result<NdArray<double, 2>> fit_transform(MatrixView<double> X) const;
};

}  // namespace velmoran::meta
