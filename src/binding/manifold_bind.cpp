// TSNE, UMAP, Isomap and LocallyLinearEmbedding: stateless embeddings whose one
// method, fit_transform(x), holds the interpreter lock for the whole call.

#include "binding/manifold_doc.hpp"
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

const ClassDef<TSNE> tsne_class{
    "TSNE",
    // The search target ln(perplexity / 2) is NaN below 0, which flattens every row so that
    // the random start comes back as the embedding, and infinite at 0 and at infinity.
    init(arg<"n_components", &TSNE::n_components>(count_at_least(1)), arg<"perplexity", &TSNE::perplexity>(above(0.0))),
    {fit_transform_method<TSNE>()},
    tsne_doc,
};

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
    isomap_doc,
};

using LLE = LocallyLinearEmbedding;

const ClassDef<LocallyLinearEmbedding> locally_linear_class{
    "LocallyLinearEmbedding",
    init(arg<"n_neighbors", &LLE::n_neighbors>(count_at_least(1)),
         arg<"n_components", &LLE::n_components>(count_at_least(1)), arg<"method", &LLE::method>("...")),
    {fit_transform_method<LocallyLinearEmbedding>()},
    locally_linear_embedding_doc,
};

}  // namespace

void bind_manifold(PyObject* module) {
    add_class(module, tsne_class);
    add_class(module, umap_class);
    add_class(module, isomap_class);
    add_class(module, locally_linear_class);
}

}  // namespace velmoran::bind
