// The clustering classes besides KMeans: DBSCAN, MiniBatchKMeans,
// SpectralClustering, AffinityPropagation and MeanShift, each added by its own
// step (bind_cluster, in kmeans_bind.cpp, calls them in that order).
#include "binding/cluster/cluster_doc.hpp"
#include "binding/py/module.hpp"
#include "core/cluster/affinity_propagation.hpp"
#include "core/cluster/dbscan.hpp"
#include "core/cluster/mean_shift.hpp"
#include "core/cluster/mini_batch_kmeans.hpp"
#include "core/cluster/spectral_clustering.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// ---- DBSCAN ----

const ClassDef<DBSCAN> dbscan_class{
    "DBSCAN",
    init(arg<"eps", &DBSCAN::eps>(at_least(0.0)), arg<"min_samples", &DBSCAN::min_samples>()),
    {
        method<"fit", &DBSCAN::fit>("X", release_gil),
        method<"fit_predict", &DBSCAN::fit_predict>("X", as_array),
        field<"labels_", &DBSCAN::labels>(as_array),
        field<"core_sample_indices_", &DBSCAN::core_sample_indices>(as_array),
    },
    dbscan_doc,
};

// ---- MiniBatchKMeans ----

const ClassDef<MiniBatchKMeans> mini_batch_kmeans_class{
    "MiniBatchKMeans",
    init(arg<"n_clusters", &MiniBatchKMeans::n_clusters>(count_at_least(1)),
         arg<"max_iter", &MiniBatchKMeans::max_iter>(count_at_least(1)),
         arg<"batch_size", &MiniBatchKMeans::batch_size>(count_at_least(1)), arg<"tol", &MiniBatchKMeans::tol>()),
    {
        method<"fit", &MiniBatchKMeans::fit>("X", release_gil),
        method<"partial_fit", &MiniBatchKMeans::partial_fit>("X", release_gil),
        method<"predict", &MiniBatchKMeans::predict>("X", release_gil),
        field<"cluster_centers_", &MiniBatchKMeans::cluster_centers>(),
    },
    mini_batch_kmeans_doc,
};

// ---- SpectralClustering ----

const ClassDef<SpectralClustering> spectral_clustering_class{
    "SpectralClustering",
    init(arg<"n_clusters", &SpectralClustering::n_clusters>(count_at_least(1)),
         arg<"gamma", &SpectralClustering::gamma>(checked_at_fit(above(0.0))),
         arg<"n_init", &SpectralClustering::n_init>(count_at_least(1)),
         arg<"random_state", &SpectralClustering::random_state>()),
    {
        method<"fit", &SpectralClustering::fit>("X", release_gil),
        method<"fit_predict", &SpectralClustering::fit_predict>("X", release_gil, as_array),
    },
    spectral_clustering_doc,
};

// ---- AffinityPropagation ----

const ClassDef<AffinityPropagation> affinity_propagation_class{
    "AffinityPropagation",
    init<&settings_checked<AffinityPropagation>>(
        arg<"damping", &AffinityPropagation::damping>(between(0.5, false, 1.0, true)),
        arg<"max_iter", &AffinityPropagation::max_iter>(count_at_least(1)),
        arg<"convergence_iter", &AffinityPropagation::convergence_iter>(count_at_least(1)),
        arg<"copy", &AffinityPropagation::copy>(), arg<"preference", &AffinityPropagation::preference>(finite_number()),
        arg<"affinity", &AffinityPropagation::affinity>("..."), arg<"verbose", &AffinityPropagation::verbose>(),
        arg<"random_state", &AffinityPropagation::random_state>()),
    {
        method<"fit", &AffinityPropagation::fit>("X", release_gil),
        method<"predict", &AffinityPropagation::predict>("X", release_gil, as_array),
    },
    affinity_propagation_doc,
};

// ---- MeanShift ----

const ClassDef<MeanShift> mean_shift_class{
    "MeanShift",
    init(arg<"bandwidth", &MeanShift::bandwidth>(at_least(mean_shift_smallest_bandwidth)),
         arg<"seeds", &MeanShift::seeds>(), arg<"bin_seeding", &MeanShift::bin_seeding>(),
         arg<"min_bin_freq", &MeanShift::min_bin_freq>(), arg<"cluster_all", &MeanShift::cluster_all>(),
         arg<"n_jobs", &MeanShift::n_jobs>(), arg<"max_iter", &MeanShift::max_iter>(count_at_least(1))),
    {
        method<"fit", &MeanShift::fit>("X", release_gil),
        method<"predict", &MeanShift::predict>("X", release_gil, as_array),
    },
    mean_shift_doc,
};

}  // namespace

// Registers DBSCAN: eps must pass at_least(0.0), while min_samples is taken without a check;
// fit_predict, unlike fit, is bound without release_gil. bind_cluster calls this right after
// adding KMeans.
void add_dbscan(PyObject* module) { add_class(module, dbscan_class); }
// Registers MiniBatchKMeans: n_clusters, max_iter and batch_size each need count_at_least(1), and
// tol has no check; fit, partial_fit and predict all release the GIL, and cluster_centers_ is
// exposed as a field without as_array.
void add_mini_batch_kmeans(PyObject* module) { add_class(module, mini_batch_kmeans_class); }
// Registers SpectralClustering: gamma's above(0.0) check is wrapped in checked_at_fit, while
// n_clusters and n_init are checked with count_at_least(1) directly; fit_predict both releases the
// GIL and returns its labels as an array.
void add_spectral_clustering(PyObject* module) { add_class(module, spectral_clustering_class); }
// Registers AffinityPropagation, the only class here whose init goes through settings_checked;
// damping is bounded by between(0.5, false, 1.0, true) and preference by finite_number(), while
// copy, verbose and random_state are taken unchecked.
void add_affinity_propagation(PyObject* module) { add_class(module, affinity_propagation_class); }
// Registers MeanShift, the last class bind_cluster adds: bandwidth is bounded below by
// mean_shift_smallest_bandwidth and max_iter by count_at_least(1), while seeds, bin_seeding,
// min_bin_freq, cluster_all and n_jobs are taken unchecked.
void add_mean_shift(PyObject* module) { add_class(module, mean_shift_class); }

}  // namespace velmoran::bind
