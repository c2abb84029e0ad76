// KMeans, and the clustering registration step: KMeans, then the classes of
// cluster_bind.cpp in their registration order.
#include "binding/py/csr.hpp"
#include "binding/py/module.hpp"
#include "core/cluster/kmeans.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- KMeans ----

void fit_sparse(KMeans& self, Call& call) {
    auto [X] = read_csr(call);
    unwrap(self.fit_sparse(X));
}

Ref predict_sparse(const KMeans& self, Call& call) {
    auto [X] = read_csr(call);
    return to_array(unwrap(self.predict_sparse(X)));
}

constexpr const char* kmeans_doc =
    "Each fit makes n_init runs. Run r starts by k-means++, seeded with random_state + r\n"
    "(None counts as 0, so fits repeat): the first centre is a row drawn at random, each\n"
    "next one a row drawn with probability proportional to its squared distance from the\n"
    "nearest centre chosen so far. Lloyd iterations then move every centre to the mean of\n"
    "its rows, and the run with the smallest inertia_ is kept.\n"
    "\n"
    "A run stops once the largest squared move of a centre is at most tol, or after\n"
    "max_iter iterations. tol is in X's squared units, not relative to the data as\n"
    "scikit-learn's, which stops where the squared moves fall below tol x the mean column\n"
    "variance: on data in small units the default stops too early. 3,000 rows of 5 blobs\n"
    "in units of 1e-3 stop after one iteration with 48 % more inertia (adjusted Rand index\n"
    "0.67 against 0.87 in unit scale). For the peer's stopping point in any unit pass\n"
    "tol=1e-4 * X.var(axis=0).mean(): 12 iterations and 0.86 at either scale.\n";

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

void bind_cluster(PyObject* module) {
    add_class(module, kmeans_class);
    add_dbscan(module);
    add_mini_batch_kmeans(module);
    add_spectral_clustering(module);
    add_affinity_propagation(module);
    add_mean_shift(module);
}

}  // namespace velmoran::bind
