// KMeans, and the clustering registration step: KMeans, then the classes of
// cluster_bind.cpp in their registration order.
#include "binding/cluster/kmeans_doc.hpp"
#include "binding/py/csr.hpp"
#include "binding/py/module.hpp"
#include "core/cluster/kmeans.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- KMeans ----

void fit_sparse(KMeans& self, Call& call) {
    // read_csr takes the matrix arguments documented by kmeans_csr_args from the call; the
    // structured binding keeps the single matrix it yields.
    auto [X] = read_csr(call);
    // Unlike fit, this method is not bound with release_gil, and the outcome of fit_sparse is
    // passed through unwrap.
    unwrap(self.fit_sparse(X));
}

Ref predict_sparse(const KMeans& self, Call& call) {
    auto [X] = read_csr(call);
    // The labels are returned through to_array, in the same way predict's as_array option returns
    // them.
    return to_array(unwrap(self.predict_sparse(X)));
}

// tol's default is given as the text "1e-4" together with an at_least(0.0) check; n_clusters,
// max_iter and n_init need count_at_least(1), and random_state is unchecked.
const ClassDef<KMeans> kmeans_class{
    "KMeans",
    init(arg<"n_clusters", &KMeans::n_clusters>(count_at_least(1)),
         arg<"max_iter", &KMeans::max_iter>(count_at_least(1)), arg<"tol", &KMeans::tol>("1e-4", at_least(0.0)),
         arg<"n_init", &KMeans::n_init>(count_at_least(1)), arg<"random_state", &KMeans::random_state>()),
    {
        method<"fit", &KMeans::fit>("X", release_gil),
        method<"predict", &KMeans::predict>("X", release_gil, as_array),
        method<"fit_predict", &KMeans::fit_predict>("X", as_array),
        sparse_method<"fit_sparse", &fit_sparse>(),
        sparse_method<"predict_sparse", &predict_sparse>(),
        field<"labels_", &KMeans::labels>(as_array),
        field<"n_iter_", &KMeans::n_iter>(),
        field<"inertia_", &KMeans::inertia>(),
        field<"cluster_centers_", &KMeans::cluster_centers>(),
    },
    kmeans_doc,
};

}  // namespace

// The other clustering classes, in cluster_bind.cpp.
void add_dbscan(PyObject* module);
void add_mini_batch_kmeans(PyObject* module);
void add_spectral_clustering(PyObject* module);
void add_affinity_propagation(PyObject* module);
void add_mean_shift(PyObject* module);

// KMeans is added first, then the five classes of cluster_bind.cpp in a fixed order, each add_
// call putting one class on module.
void bind_cluster(PyObject* module) {
    add_class(module, kmeans_class);
    add_dbscan(module);
    add_mini_batch_kmeans(module);
    add_spectral_clustering(module);
    add_affinity_propagation(module);
    add_mean_shift(module);
}

}  // namespace velmoran::bind
