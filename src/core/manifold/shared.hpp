// Pieces the embeddings share: the distance matrix, neighbour lists, the
// power-iteration eigensolver and the checks every fit_transform starts with.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/function_ref.hpp"
#include "core/base/result.hpp"

namespace velmoran::manifold {

// The Euclidean distance between rows a and b of the row-major X, the features
// summed in order: the value pairwise_distances holds for the pair.
double sample_distance(MatrixView<double> X, std::size_t a, std::size_t b);

// The n x n Euclidean distances between the rows of X: each pair computed once
// (features summed in order), both halves written, the diagonal exactly 0.
Array2<double> pairwise_distances(MatrixView<double> X);

// Into `order`: the indices of the `count` smallest entries of `row`, in the
// stable (distance, index) order. The row must hold no NaN.
void nearest(std::span<const double> row, std::size_t count, std::vector<std::size_t>& order);

// The leading eigenpairs of a square matrix by power iteration with deflation:
// column c of `vectors` (n x min(n, k)) holds the c-th unit vector found, values[c]
// its eigenvalue; components after one whose eigenvalue vanishes stay zero.
struct EigenPairs {
    Array2<double> vectors;
    std::vector<double> values;
};

// Row i of an n x n matrix: its n elements, either in the matrix's own storage or
// written into `scratch` (room for n) and returned there.
using MatrixRows = function_ref<const double*(std::size_t i, double* scratch)>;

// Each found pair is deflated (W = W - lambda v v^T, elementwise in that order)
// as the rows are read, so the matrix itself is never changed or copied.
template <class Gen>
EigenPairs power_eigen(std::size_t n, MatrixRows rows, std::size_t k, Gen& rng);

template <class Gen>
EigenPairs power_eigen(const Array2<double>& M, std::size_t k, Gen& rng) {
    const double* data = M.data.data();
    const std::size_t n = M.shape[0];
    return power_eigen(n, [data, n](std::size_t i, double*) { return data + i * n; }, k, rng);
}

// The samples of X as a row-major view, over X itself or over `storage`: X is read
// in C or Fortran order and refused in any other layout ("X is not contiguous"),
// then refused when some value is NaN or infinite (no embedding uses either).
Result<MatrixView<double>> samples(MatrixView<double> X, std::vector<double>& storage);

// embed(samples) on the samples of X as above.
template <class Embed>
Result<std::vector<double>> embed_samples(MatrixView<double> X, Embed embed) {
    std::vector<double> storage;
    auto rows = samples(X, storage);
    if (!rows) return std::move(rows).error();
    return embed(*rows);
}

// The embedding, refused when some coordinate is NaN or infinite: the samples
// are finite, so their distances overflowed.
Result<std::vector<double>> finite_embedding(std::vector<double> Y);

// n x `columns` start coordinates, row by row: a uniform draw in [0, 1) times `scale`.
template <class Gen>
std::vector<double> random_start(std::size_t n, std::size_t columns, double scale, Gen& rng);

}  // namespace velmoran::manifold

// Class::fit_transform as embed(model, samples, rng) on the samples of X,
// compiled for the seeded and the per-thread generators.
#define VM_MANIFOLD_FIT_TRANSFORM(Class, embed)                                                                    \
    template <class Gen>                                                                                           \
    Result<std::vector<double>> Class::fit_transform(MatrixView<double> X, Gen& rng) const {                       \
        return manifold::embed_samples(X, [&](MatrixView<double> samples) { return embed(*this, samples, rng); }); \
    }                                                                                                              \
    template Result<std::vector<double>> Class::fit_transform(MatrixView<double>, SeededRng&) const;               \
    template Result<std::vector<double>> Class::fit_transform(MatrixView<double>, ThreadRng&) const
