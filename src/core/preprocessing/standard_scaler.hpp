// StandardScaler: centres and scales each column.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

// Standardises columns: subtracts the mean and divides by the population
// standard deviation (1 where the variance is 0 or within the rounding error
// of the column's mean, as in a constant column of 0.1).
struct StandardScaler {
    std::optional<Array1<double>> mean;
    std::optional<Array1<double>> var;
    std::optional<Array1<double>> scale;
    std::uint64_t n_samples_seen = 0;
    bool with_mean = true;
    bool with_std = true;

    template <class Self, class F>
    static void fields(Self& s, F&& f) {
        f(s.mean, s.var, s.scale, s.n_samples_seen, s.with_mean, s.with_std);
    }

    Status fit(MatrixView<double> X);
    Result<Array2<double>> transform(MatrixView<double> X) const;
    Result<Array2<double>> inverse_transform(MatrixView<double> X) const;
};

// The sum of a column: left to right for a strided column; for one lying in
// a single run of memory, eight interleaved partial sums in memory order.
double column_sum(VectorView<double> column);

}  // namespace velmoran
