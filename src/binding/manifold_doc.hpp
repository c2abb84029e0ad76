// What help() shows of the manifold embeddings (see binding/py/doc.hpp); included by
// manifold_bind.cpp alone.
#pragma once

#include "binding/py/doc.hpp"

namespace velmoran::bind {

using py::ArgDoc;
using py::ClassDoc;
using py::MethodDoc;

// ---- what each class says beyond the sections ----

inline const char* const tsne_notes =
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

// Only the TSNE, UMAP and LocallyLinearEmbedding notes sit together here; Isomap's notes are
// written beside its ClassDoc. The UMAP figures follow the n^2 x 8 bytes the text states: 20,000
// rows give 400,000,000 entries, which is 3.2 GB, and 100,000 rows give 10^10 entries, which is 80
// GB.
inline const char* const umap_notes =
    "fit_transform holds the full matrix of distances between rows, n^2 x 8 bytes: on 10\n"
    "blobs in 20 columns 10,000 rows take 0.76 GB (umap-learn 0.24 GB), 20,000 rows need\n"
    "3.2 GB and 100,000 rows 80 GB. Embed a sample of rows.\n";

// This text appears under the notes in LocallyLinearEmbedding's help. The added term grows with
// the Gram matrix: for a neighbourhood whose Gram trace is 12, each diagonal entry gains 0.012.
// The method parameter's own entry repeats that the setting is only stored, so the two texts have
// to change together.
inline const char* const locally_linear_notes =
    "Each sample's reconstruction weights solve its neighbours' Gram matrix with 0.001 times\n"
    "its trace added to every diagonal entry, so they stay bounded where that matrix is\n"
    "singular, as with fewer features than n_neighbors: the 3-feature swiss roll with\n"
    "n_neighbors=10 reaches trustworthiness 0.997, as the usual method does. method is stored\n"
    "only: every value gives the standard embedding; for the modified or Hessian variants,\n"
    "use another library.\n";

// ---- the one method the four share ----

inline MethodDoc embedding_method_doc(const char* summary) {
    // Builds the fit_transform entry that all four ClassDocs list as their only method, so the x
    // parameter and the returned array read the same everywhere and only the one-line summary
    // differs; TSNE and UMAP pass the same summary. The stated result shape matches the binding's
    // fit_transform, which reshapes the flat embedding into x.rows rows of n_components columns
    // and returns an error when the sizes disagree.
    return {"fit_transform",
            summary,
            {{"x", "ndarray of float64, shape (n_samples, n_features)",
              "The samples, finite (NaN or infinite values raise ValueError)."}},
            {{"", "ndarray of float64, shape (n_samples, n_components)",
              "A new array: one row of coordinates per sample."}}};
}

// Shared by TSNE, UMAP and Isomap; LocallyLinearEmbedding writes its own n_components entry so
// that it can add the bound against n_samples. Each ClassDoc lists its parameters in the order its
// constructor declares them in manifold_bind.cpp, which is why this entry comes first for TSNE and
// UMAP but second for Isomap.
inline const ArgDoc embedding_n_components{"n_components", "int", "Number of coordinates per sample."};

// ---- TSNE ----

inline const ClassDoc tsne_doc{
    .summary = "Embed samples in a few dimensions that keep each one's near neighbours near (t-SNE).",
    .description =
        "fit_transform matches Gaussian affinities between the samples with Student-t affinities\n"
        "between their coordinates, by 1000 steps of gradient descent from a small random start.\n"
        "It keeps no fitted state: every call embeds its own x afresh, and differs from the last.",
    .parameters =
        {
            embedding_n_components,
            {"perplexity", "float",
             "Effective number of neighbours each sample's Gaussian width is searched for;\n"
             "at most 2 * (n_samples - 1) when embedding."},
        },
    .methods = {embedding_method_doc("Embed the rows of x; a new random start on every call.")},
    .notes = tsne_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import TSNE\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> x = np.vstack([rng.normal(0, 1, (10, 3)), rng.normal(8, 1, (10, 3))])\n"
        ">>> TSNE(n_components=2, perplexity=5.0).fit_transform(x).shape\n"
        "(20, 2)\n",
};

// ---- UMAP ----

inline const ClassDoc umap_doc{
    .summary = "Embed samples in a few dimensions along a fuzzy graph of their nearest neighbours.",
    .description =
        "Each sample gives its n_neighbors nearest neighbours weights that decay with distance,\n"
        "the weights are joined into one symmetric graph, and a small random start is pulled\n"
        "together along its edges. No fitted state: every call embeds its own x afresh.",
    .parameters =
        {
            embedding_n_components,
            {"n_neighbors", "int", "Neighbours weighted per sample (at most n_samples - 1 are used)."},
        },
    .methods = {embedding_method_doc("Embed the rows of x; a new random start on every call.")},
    .notes = umap_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import UMAP\n"
        ">>> rng = np.random.default_rng(0)\n"
        ">>> x = rng.normal(size=(30, 4))\n"
        ">>> UMAP(n_components=2, n_neighbors=5).fit_transform(x).shape\n"
        "(30, 2)\n",
};

// ---- Isomap ----

inline const char* const isomap_notes =
    "The coordinates are the unit eigenvectors of the double-centred squared path lengths,\n"
    "not scaled by the square roots of their eigenvalues as in scikit-learn: each column has\n"
    "length 1 and a spread of about 1/sqrt(n_samples), whatever the data's size. A flat\n"
    "10 x 1 strip comes out with a width-to-height ratio of 1.01 (scikit-learn's 8.27):\n"
    "the columns' relative sizes say nothing of the data's proportions.\n"
    "The eigenpairs are taken by largest magnitude, so where the path lengths are far from\n"
    "Euclidean a negative eigenvalue can take a slot among the columns.\n"
    "\n"
    "The neighbour graph must join every sample: where it falls into separate groups,\n"
    "fit_transform raises ValueError; raise n_neighbors or embed each group on its own.\n"
    "The signs of the columns may differ from call to call.\n";

// Isomap's notes are defined just above, apart from the other classes' notes, because they sit
// with this ClassDoc. The example embeds ten points spaced one apart on a line into one column and
// prints that column's norm rounded to six places. This shows the notes' rule that each column is
// a unit eigenvector: the norm is 1.0 whatever the data's size. The rounding keeps floating-point
// residue out of the printed value.
inline const ClassDoc isomap_doc{
    .summary = "Embed samples so that distances follow shortest paths along their neighbour graph.",
    .description =
        "fit_transform links each sample to its n_neighbors nearest ones, measures shortest path\n"
        "lengths along that graph, double-centres their squares and returns the leading\n"
        "eigenvectors as coordinates. No fitted state: every call embeds its own x.",
    .parameters =
        {
            {"n_neighbors", "int", "Nearest neighbours linked from each sample."},
            embedding_n_components,
        },
    .methods = {embedding_method_doc("Embed the rows of x: one unit eigenvector per column.")},
    .notes = isomap_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import Isomap\n"
        ">>> x = np.c_[np.arange(10.0), np.zeros(10)]\n"
        ">>> y = Isomap(n_neighbors=3, n_components=1).fit_transform(x)\n"
        ">>> y.shape\n"
        "(10, 1)\n"
        ">>> round(float(np.linalg.norm(y)), 6)  # a unit column, not scaled\n"
        "1.0\n",
};

// ---- LocallyLinearEmbedding ----

inline const ClassDoc locally_linear_embedding_doc{
    .summary = "Embed samples so that each stays the same weighted mix of its nearest neighbours.",
    .description =
        "fit_transform writes every sample as an affine combination of its n_neighbors nearest\n"
        "ones, then returns the coordinates that those weights reconstruct best: the bottom\n"
        "eigenvectors past the constant one. No fitted state; the same x gives the same result.",
    .parameters =
        {
            {"n_neighbors", "int", "Neighbours per sample (at most n_samples - 1 are used)."},
            {"n_components", "int", "Number of coordinates per sample; less than n_samples when embedding."},
            {"method", "str", "Stored only: every value gives the standard embedding.", "\"standard\""},
        },
    .methods = {embedding_method_doc("Embed the rows of x; needs at least 2 samples.")},
    .notes = locally_linear_notes,
    .examples =
        ">>> import numpy as np\n"
        ">>> from velmoran._core import LocallyLinearEmbedding\n"
        ">>> t = np.linspace(0.0, 3.0, 40)\n"
        ">>> x = np.c_[np.cos(t), np.sin(t), t]\n"
        ">>> LocallyLinearEmbedding(n_neighbors=6, n_components=1).fit_transform(x).shape\n"
        "(40, 1)\n",
};

}  // namespace velmoran::bind
