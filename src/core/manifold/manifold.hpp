// Embeddings computed from scratch by each call: Isomap, LocallyLinearEmbedding,
// TSNE and UMAP. Each structure holds only its parameters; fit_transform reads
// the n x d samples X in C or Fortran order ("X is not contiguous" for any other
// layout) and returns the n x n_components embedding as a row-major buffer
// (Isomap and LocallyLinearEmbedding give min(n, n_components) columns). Random
// draws come from the generator passed in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/array.hpp"
#include "core/base/result.hpp"

namespace velmoran {

struct Isomap {
    std::size_t n_neighbors = 5;
    std::size_t n_components = 2;

    template <class Gen>
    Result<std::vector<double>> fit_transform(MatrixView<double> X, Gen& rng) const;
};

struct LocallyLinearEmbedding {
    std::size_t n_neighbors = 5;
    std::size_t n_components = 2;
    std::string method = "standard";  // kept as given; every method computes the standard embedding

    template <class Gen>
    Result<std::vector<double>> fit_transform(MatrixView<double> X, Gen& rng) const;
};

struct TSNE {
    std::size_t n_components = 2;
    double perplexity = 30.0;  // a fit refuses more than 2 (n - 1) for n >= 2 samples

    template <class Gen>
    Result<std::vector<double>> fit_transform(MatrixView<double> X, Gen& rng) const;
};

struct UMAP {
    std::size_t n_components = 2;
    std::size_t n_neighbors = 15;

    template <class Gen>
    Result<std::vector<double>> fit_transform(MatrixView<double> X, Gen& rng) const;
};

}  // namespace velmoran
