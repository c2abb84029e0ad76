// Dictionary learning: unit-length atoms learnt by alternating sparse coding
// (orthogonal matching pursuit) with an atom-by-atom update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct DictionaryLearning {
    std::optional<std::size_t> n_components;  // number of atoms; none means min(n, p)
    double alpha = 1.0;                       // accepted for compatibility, not used
    std::size_t max_iter = 1000;
    double tol = 1e-8;                          // stop once the mean squared reconstruction error is below it
    std::string fit_algorithm = "lars";         // accepted for compatibility, not used
    std::string transform_algorithm = "omp";    // accepted for compatibility, not used
    std::optional<double> transform_alpha;      // accepted for compatibility, not used
    std::optional<std::int32_t> n_jobs;         // accepted for compatibility, not used
    std::optional<std::uint64_t> random_state;  // seed of the first atoms; none means 42
    std::optional<Array2<double>> components;   // k x p, one atom per row

    // On failure `components` stays as it was.
    Status fit(MatrixView<double> X);
    // Codes every row against all k atoms; "Model not fitted" before a fit,
    // "Feature mismatch" for X of another width than the atoms.
    Result<Array2<double>> transform(MatrixView<double> X) const;
};

// The code of x over the atoms (rows) of `dictionary`: at most `budget` atoms
// chosen greedily, their coefficients refitted by least squares at each step.
std::vector<double> omp_encode(std::span<const double> x, const Array2<double>& dictionary, std::size_t budget);

// The lower Cholesky factor of a square matrix, without any guard: a
// non-positive pivot gives NaN or an infinity, which flows on.
Array2<double> cholesky(const Array2<double>& A);

// The solution c of (L Lᵀ) c = b for a lower-triangular L.
std::vector<double> solve_upper(const Array2<double>& L, std::span<const double> b);

}  // namespace velmoran
