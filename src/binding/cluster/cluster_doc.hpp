// What help() shows of the clustering classes of cluster_bind.cpp (see
// binding/py/doc.hpp); included by cluster_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// Shared X entry for training calls: fit and fit_predict of DBSCAN and SpectralClustering, and fit
// of AffinityPropagation and MeanShift. MiniBatchKMeans writes its own X entries instead, because
// its fit and first partial_fit also need at least n_clusters rows, which this text does not
// state.
inline const ArgDoc cluster_training_X{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows."};
// Shared X entry for predict on new rows, used by MiniBatchKMeans, AffinityPropagation and
// MeanShift; DBSCAN and SpectralClustering document no predict and never use it. Its text requires
// the columns seen by fit, so it must follow any change to what predict accepts.
inline const ArgDoc cluster_new_X{"X", "ndarray of float64, shape (n_samples, n_features)",
                                  "Rows with the columns seen by fit."};
// ---- DBSCAN ----

inline const ClassDoc dbscan_doc{
    .summary = "Cluster the rows by density; rows in no dense region are noise (-1).",
    .description =
        "A core row has at least min_samples rows within eps of it; clusters grow from core rows\n"
        "through their neighbourhoods, and rows that no cluster reaches are labelled -1. Every\n"
        "pair of rows is compared. There is no predict: fit_predict returns the labels.",
    .parameters =
        {
            {"eps", "float", "Radius of a row's neighbourhood, in X's units (Euclidean distance)."},
            {"min_samples", "int", "Rows, the row itself included, that a core row's neighbourhood holds at least."},
        },
    .attributes =
        {
            {"labels_", "ndarray of int64, shape (n_samples,) or None",
             "Cluster of each training row, numbered from 0 in order of discovery, -1 for noise;\n"
             "None before fit."},
            {"core_sample_indices_", "ndarray of uint64, shape (n_core,) or None",
             "Indices of the core rows, ascending; None before fit."},
        },
    .methods =
        {
            {"fit", "Cluster the rows of X.", {cluster_training_X}},
            {"fit_predict",
             "Fit on X and return labels_.",
             {cluster_training_X},
             {{"", "ndarray of int64, shape (n_samples,)", "Cluster of each row, -1 for noise."}}},
        },
    .notes =
        "A row is a core row when at least min_samples rows, itself included, lie within eps\n"
        "of it; min_samples=0 acts as 1, which makes every row a core row. eps=0 joins only\n"
        "rows that are equal.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import DBSCAN\n"
        ">>> X = np.array([[0.0, 0.0], [0.0, 1.0], [1.0, 0.0],\n"
        "...               [10.0, 10.0], [10.0, 11.0], [11.0, 10.0], [5.0, 5.0]])\n"
        ">>> DBSCAN(eps=1.5, min_samples=2).fit_predict(X)\n"
        "array([ 0,  0,  0,  1,  1,  1, -1])\n",
};

// ---- MiniBatchKMeans ----

inline const ClassDoc mini_batch_kmeans_doc{
    .summary = "Find n_clusters centres by online k-means on batches of rows.",
    .description =
        "The centres start as copies of the first n_clusters rows; each absorbed row moves its\n"
        "nearest centre towards itself by 1 / (rows that centre has absorbed). fit absorbs max_iter\n"
        "batches drawn with a fixed seed, so fits repeat; partial_fit absorbs every row of X once.",
    .parameters =
        {
            {"n_clusters", "int", "Number of centres."},
            {"max_iter", "int", "Number of batches fit absorbs."},
            {"batch_size", "int", "Rows of a batch of fit, drawn with replacement (at most n_samples)."},
            {"tol", "float", "Stored only: fit always absorbs max_iter batches."},
        },
    .attributes =
        {
            {"cluster_centers_", "ndarray of float64, shape (n_clusters, n_features) or None",
             "The centres, one a row; None before the first fit or partial_fit."},
        },
    .methods =
        {
            {"fit",
             "Start the centres from the first rows of X, then absorb max_iter batches of X.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)", "Training rows, at least n_clusters."}}},
            {"partial_fit",
             "Absorb every row of X once, in order; the first call starts the centres from X.",
             {{"X", "ndarray of float64, shape (n_samples, n_features)",
               "A batch of rows; the first batch holds at least n_clusters."}}},
            {"predict",
             "Label each row of X with its nearest centre.",
             {cluster_new_X},
             {{"", "ndarray of float64, shape (n_samples,)",
               "Index of each row's nearest centre, as a float (0.0, 1.0, ...)."}}},
        },
    .notes =
        "predict returns the labels as float64 (0.0, 1.0, ...), where KMeans.predict returns\n"
        "uint64: cluster_centers_[labels] raises IndexError (\"arrays used as indices must be of\n"
        "integer (or boolean) type\"); index with cluster_centers_[labels.astype(int)].\n"
        "\n"
        "The centres start as copies of the first n_clusters rows (of the first batch for\n"
        "partial_fit), one start per fit. Rows sorted or grouped by cluster start every centre\n"
        "in one group, and any single start can leave two centres in one group and one across\n"
        "two. Shuffle the rows, fit a few shuffles and keep the fit with the smallest sum of\n"
        "squared distances from each row to its centre: on blobs of 3 to 8 groups the best of\n"
        "5 shuffles matched the groups with adjusted Rand index 0.83-1.0, single fits 0.36-1.0.\n"
        "fit and the first partial_fit need a row to start each centre: fewer rows than\n"
        "n_clusters are refused, as KMeans refuses them (\"n_samples=3 should be >=\n"
        "n_clusters=5\"), and so is X without rows; a refused call keeps the model as it was.\n"
        "\n"
        "A batch of fit holds min(batch_size, n) rows: with fewer rows than batch_size each\n"
        "batch draws n rows, as batch_size=n would, so a fit absorbs max_iter x min(batch_size,\n"
        "n) rows, each compared with every centre in all d columns. On wide data of 100 x\n"
        "2,000 with n_clusters=50 and the default batch_size and max_iter, a fit absorbs\n"
        "10,000 rows in 0.23 s (drawing 1,024 rows a batch, 102,400, took 6.1 s). Where\n"
        "batch_size is at most n, the draws and centres are those of earlier versions.\n"
        "\n"
        "tol is stored only: fit runs all max_iter batches, and tol=0 and tol=1e6 give\n"
        "identical centres. To stop earlier, lower max_iter.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import MiniBatchKMeans\n"
        ">>> X = np.array([[0.0, 0.0], [10.0, 10.0], [0.0, 1.0],\n"
        "...               [10.0, 11.0], [1.0, 0.0], [11.0, 10.0]])\n"
        ">>> model = MiniBatchKMeans(n_clusters=2, batch_size=6)\n"
        ">>> model.fit(X)\n"
        ">>> labels = model.predict(X)\n"
        ">>> labels\n"
        "array([0., 1., 0., 1., 0., 1.])\n"
        ">>> model.cluster_centers_[labels.astype(int)].shape\n"
        "(6, 2)\n",
};

// ---- SpectralClustering ----

inline const ClassDoc spectral_clustering_doc{
    .summary = "Cluster the rows by k-means on a spectral embedding of their RBF affinities.",
    .description =
        "fit builds the affinities exp(-gamma * |a - b|^2), normalises them by the rows' degrees,\n"
        "takes the n_clusters leading eigenvectors, scales each row of them to unit length and\n"
        "clusters those rows with KMeans. The labels come back from fit_predict only.",
    .parameters =
        {
            {"n_clusters", "int", "Number of clusters, and of eigenvectors kept."},
            {"gamma", "float", "Width of the RBF affinity, in 1 / X's squared units."},
            {"n_init", "int", "Runs of the k-means step (KMeans's n_init)."},
            {"random_state", "int or None",
             "Seed of the eigensolver's start block (None counts as 42), passed as it is to the\n"
             "k-means step (where None counts as 0), so fits repeat."},
        },
    .methods =
        {
            {"fit", "Cluster the rows of X; the labels are not kept.", {cluster_training_X}},
            {"fit_predict",
             "Cluster the rows of X and return their labels.",
             {cluster_training_X},
             {{"", "ndarray of uint64, shape (n_samples,)", "Cluster of each row."}}},
        },
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import SpectralClustering\n"
        ">>> X = np.array([[0.0, 0.0], [10.0, 10.0], [0.0, 1.0],\n"
        "...               [10.0, 11.0], [1.0, 0.0], [11.0, 10.0]])\n"
        ">>> labels = SpectralClustering(n_clusters=2, gamma=0.1, random_state=0).fit_predict(X)\n"
        ">>> labels.shape\n"
        "(6,)\n"
        ">>> labels == labels[0]\n"
        "array([ True, False,  True, False,  True, False])\n",
};

// ---- AffinityPropagation ----

inline const ClassDoc affinity_propagation_doc{
    .summary = "Choose exemplar rows by passing messages between rows, and cluster around them.",
    .description =
        "fit exchanges damped responsibility and availability messages over the similarities\n"
        "(negative squared Euclidean distances) until the exemplars hold for convergence_iter\n"
        "iterations or max_iter is reached; predict labels rows with their nearest exemplar.\n"
        "Nothing is drawn: fits repeat.",
    .parameters =
        {
            {"damping", "float", "Weight of a message's previous value in its update."},
            {"max_iter", "int", "Most message iterations."},
            {"convergence_iter", "int", "Iterations the exemplars must hold unchanged to stop."},
            {"copy", "bool", "Stored only."},
            {"preference", "float or None",
             "Every row's self-similarity: higher values give more exemplars; None takes the\n"
             "upper median of the similarities."},
            {"affinity", "str",
             "The similarity; only \"euclidean\" is accepted (\"precomputed\" is refused: a\n"
             "similarity matrix would be read as rows).",
             "\"euclidean\""},
            {"verbose", "bool", "Stored only."},
            {"random_state", "int or None", "Stored only: nothing is drawn."},
        },
    .methods =
        {
            {"fit", "Choose exemplars among the rows of X.", {cluster_training_X}},
            {"predict",
             "Label each row of X with its nearest exemplar.",
             {cluster_new_X},
             {{"", "ndarray of int64, shape (n_samples,)",
               "Index of each row's nearest exemplar, the exemplars numbered in the order of their\n"
               "training rows (the lowest index among equals)."}}},
        },
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import AffinityPropagation\n"
        ">>> X = np.array([[0.0, 0.0], [10.0, 10.0], [0.0, 1.0],\n"
        "...               [10.0, 11.0], [1.0, 0.0], [11.0, 10.0]])\n"
        ">>> model = AffinityPropagation()\n"
        ">>> model.fit(X)\n"
        ">>> model.predict(np.array([[0.2, 0.2], [9.0, 9.5]]))\n"
        "array([0, 1])\n",
};

// ---- MeanShift ----

inline const ClassDoc mean_shift_doc{
    .summary = "Find cluster centres by flat-kernel mean shift.",
    .description =
        "fit moves every start point (each training row, or each row of seeds) to the mean of\n"
        "the training rows within bandwidth of it until it settles, then merges the settled\n"
        "points into centres; predict labels rows with their nearest centre.",
    .parameters =
        {
            {"bandwidth", "float or None",
             "Radius of the ball a point moves to the mean of; None estimates one at each fit\n"
             "(see Notes)."},
            {"seeds", "ndarray of float64, shape (n_seeds, n_features), or None",
             "Start points; None starts from every training row."},
            {"bin_seeding", "bool", "Stored only."},
            {"min_bin_freq", "int", "Stored only."},
            {"cluster_all", "bool", "Stored only: every row gets a cluster."},
            {"n_jobs", "int or None", "Stored only: a fit runs on the calling thread."},
            {"max_iter", "int", "Most moves of a start point."},
        },
    .methods =
        {
            {"fit", "Find the centres of the rows of X.", {cluster_training_X}},
            {"predict",
             "Label each row of X with its nearest centre.",
             {cluster_new_X},
             {{"", "ndarray of int64, shape (n_samples,)",
               "Index of each row's nearest centre, the centres numbered in ascending lexicographic\n"
               "order of their coordinates (the lowest index among equals)."}}},
        },
    .notes =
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
        "them -1; to start from fewer points, pass seeds.\n",
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import MeanShift\n"
        ">>> X = np.array([[0.0, 0.0], [10.0, 10.0], [0.0, 1.0],\n"
        "...               [10.0, 11.0], [1.0, 0.0], [11.0, 10.0]])\n"
        ">>> model = MeanShift(bandwidth=2.0)\n"
        ">>> model.fit(X)\n"
        ">>> model.predict(np.array([[0.2, 0.2], [9.0, 9.5]]))\n"
        "array([0, 1])\n",
};

}  // namespace velmoran::bind
