// The clustering classes besides KMeans: DBSCAN, MiniBatchKMeans,
// SpectralClustering, AffinityPropagation and MeanShift, each added by its own
// step (bind_cluster, in kmeans_bind.cpp, calls them in that order).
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

constexpr const char* dbscan_doc =
    "A row is a core row when at least min_samples rows, itself included, lie within eps\n"
    "of it; min_samples=0 acts as 1, which makes every row a core row. eps=0 joins only\n"
    "rows that are equal.\n";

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

constexpr const char* mini_batch_kmeans_doc =
    "The centres start as copies of the first n_clusters rows (of the first batch for\n"
    "partial_fit), one start per fit. Rows sorted or grouped by cluster start every centre\n"
    "in one group, and any single start can leave two centres in one group and one across\n"
    "two. Shuffle the rows, fit a few shuffles and keep the fit with the smallest sum of\n"
    "squared distances from each row to its centre: on blobs of 3 to 8 groups the best of\n"
    "5 shuffles matched the groups with adjusted Rand index 0.83-1.0, single fits 0.36-1.0.\n"
    "\n"
    "A batch of fit holds min(batch_size, n) rows: with fewer rows than batch_size each\n"
    "batch draws n rows, as batch_size=n would, so a fit absorbs max_iter x min(batch_size,\n"
    "n) rows, each compared with every centre in all d columns. On wide data of 100 x\n"
    "2,000 with n_clusters=50 and the default batch_size and max_iter, a fit absorbs\n"
    "10,000 rows in 0.23 s (drawing 1,024 rows a batch, 102,400, took 6.1 s). Where\n"
    "batch_size is at most n, the draws and centres are those of earlier versions.\n"
    "\n"
    "tol is stored only: fit runs all max_iter batches, and tol=0 and tol=1e6 give\n"
    "identical centres. To stop earlier, lower max_iter.\n";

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
};

// ---- MeanShift ----

constexpr const char* mean_shift_doc =
    "Pass a bandwidth. Without one, each fit takes the median distance between sampled\n"
    "pairs of rows, a radius that usually spans several clusters, so they merge: on four\n"
    "well separated blobs, and on the iris data, the estimate leaves a single cluster. A\n"
    "radius about the distance from a row to its nearer neighbours, well below the gaps\n"
    "between clusters, separates them.\n"
    "\n"
    "cluster_all, bin_seeding, min_bin_freq and n_jobs are stored only: every training row\n"
    "(or every row of seeds) starts a search, and every row gets a cluster. On four blobs\n"
    "of 3,000 rows with 60 scattered outliers (bandwidth=1.5), cluster_all=False labels\n"
    "none of them -1 where scikit-learn's labels 31, and bin_seeding=True with\n"
    "min_bin_freq=50 gives the same labels as the defaults. To leave outliers out, drop\n"
    "the clusters of few rows (np.bincount of predict's labels) or use DBSCAN, which labels\n"
    "them -1; to start from fewer points, pass seeds.\n";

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

void add_dbscan(PyObject* module) { add_class(module, dbscan_class); }
void add_mini_batch_kmeans(PyObject* module) { add_class(module, mini_batch_kmeans_class); }
void add_spectral_clustering(PyObject* module) { add_class(module, spectral_clustering_class); }
void add_affinity_propagation(PyObject* module) { add_class(module, affinity_propagation_class); }
void add_mean_shift(PyObject* module) { add_class(module, mean_shift_class); }

}  // namespace velmoran::bind
