// TSNE, UMAP, Isomap and LocallyLinearEmbedding: stateless embeddings whose one
// method, fit_transform(x), holds the interpreter lock for the whole call.

#include "binding/py/module.hpp"
#include "core/base/format.hpp"
#include "core/base/rng.hpp"
#include "core/manifold/manifold.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

template <class Model>
Result<Array2<double>> fit_transform(Model& model, MatrixView<double> x) {
    auto embedding = model.fit_transform(x, thread_rng());
    if (!embedding) return std::move(embedding).error();
    const std::size_t columns = model.n_components;
    if (x.rows != 0 && embedding->size() / x.rows != columns)
        return fail(format("cannot reshape array of size {} into shape ({}, {})", embedding->size(), x.rows, columns));
    return Array2<double>({x.rows, columns}, std::move(*embedding));
}

template <class Model>
Member fit_transform_method() {
    return method<"fit_transform", &fit_transform<Model>>("x");
}

constexpr const char* tsne_doc =
    "Each sample's Gaussian width is searched for an entropy of ln(perplexity / 2), so the\n"
    "neighbourhoods are those another t-SNE gives at half the perplexity. The start is drawn\n"
    "afresh on every call, and the learning rate is a fixed 200 without early exaggeration:\n"
    "on a few dozen samples a point is now and then flung far out; from a hundred or so on,\n"
    "the embedding keeps neighbours as well as an exact t-SNE does. perplexity must be a\n"
    "finite number above 0; below 2 each row's affinity falls on its nearest neighbour\n"
    "alone, as at 2.\n"
    "\n"
    "It is the exact method: every pair of rows at every step, n^2 in time and memory. On\n"
    "10 blobs in 20 columns, 2 threads, 2,000 rows take 10 s and 0.06 GB and 4,000 rows\n"
    "47 s and 0.24 GB, where scikit-learn's Barnes-Hut t-SNE takes 4.3 s and 22 s in\n"
    "0.01-0.03 GB; 10,000 rows need about 1.5 GB. Embed a sample of a few thousand rows.\n";

const ClassDef<TSNE> tsne_class{
    "TSNE",
    // The search target ln(perplexity / 2) is NaN below 0, which flattens every row so that
    // the random start comes back as the embedding, and infinite at 0 and at infinity.
    init(arg<"n_components", &TSNE::n_components>(count_at_least(1)), arg<"perplexity", &TSNE::perplexity>(above(0.0))),
    {fit_transform_method<TSNE>()},
    tsne_doc,
};

constexpr const char* umap_doc =
    "fit_transform holds the full matrix of distances between rows, n^2 x 8 bytes: on 10\n"
    "blobs in 20 columns 10,000 rows take 0.76 GB (umap-learn 0.24 GB), 20,000 rows need\n"
    "3.2 GB and 100,000 rows 80 GB. Embed a sample of rows.\n";

const ClassDef<UMAP> umap_class{
    "UMAP",
    init(arg<"n_components", &UMAP::n_components>(count_at_least(1)),
         arg<"n_neighbors", &UMAP::n_neighbors>(count_at_least(1))),
    {fit_transform_method<UMAP>()},
    umap_doc,
};

const ClassDef<Isomap> isomap_class{
    "Isomap",
    init(arg<"n_neighbors", &Isomap::n_neighbors>(count_at_least(1)),
         arg<"n_components", &Isomap::n_components>(count_at_least(1))),
    {fit_transform_method<Isomap>()},
};

using LLE = LocallyLinearEmbedding;

constexpr const char* locally_linear_doc =
    "Each sample's reconstruction weights solve its neighbours' Gram matrix with 0.001 times\n"
    "its trace added to every diagonal entry, so they stay bounded where that matrix is\n"
    "singular, as with fewer features than n_neighbors: the 3-feature swiss roll with\n"
    "n_neighbors=10 reaches trustworthiness 0.997, as the usual method does. method is stored\n"
    "only: every value gives the standard embedding; for the modified or Hessian variants,\n"
    "use another library.\n";

const ClassDef<LocallyLinearEmbedding> locally_linear_class{
    "LocallyLinearEmbedding",
    init(arg<"n_neighbors", &LLE::n_neighbors>(count_at_least(1)),
         arg<"n_components", &LLE::n_components>(count_at_least(1)), arg<"method", &LLE::method>("...")),
    {fit_transform_method<LocallyLinearEmbedding>()},
    locally_linear_doc,
};

}  // namespace

void bind_manifold(PyObject* module) {
    add_class(module, tsne_class);
    add_class(module, umap_class);
    add_class(module, isomap_class);
    add_class(module, locally_linear_class);
}

}  // namespace velmoran::bind
