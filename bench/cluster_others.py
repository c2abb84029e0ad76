"""The clustering classes besides KMeans against scikit-learn's on the same blobs.

    python bench/run.py cluster_others

Quality is the adjusted Rand index (ARI) of the labels against the generating
groups. MiniBatchKMeans: 1,000,000 x 16, k = 16, batches of 1,024, one pass's
worth of batches on both sides (scikit-learn: max_iter=1, no early stop); the
inertia of each side's centres on the whole data is printed below the table.
And 100 x 2,000, k = 50, batch_size=1024, max_iter=100: both sides draw batches
of the 100 rows (scikit-learn's max_iter counts passes over the rows, so both
absorb 10,000 rows; no early stop); with --memory, the peak memory of that fit.
DBSCAN over blobs of 2 to 100 columns, 1,000 to 200,000 rows and a tight, a middling
and a loose eps (and the shapes of earlier cliffs; with --memory, one case per route).
DBSCAN, MeanShift (given bandwidth), AffinityPropagation and SpectralClustering
(rbf, the same gamma; blobs, and two concentric circles and two moons at gamma=20,
and scikit-learn's bundled digits at gamma=0.01, where the leading eigenvalues lie
within 1e-3 of each other) on the sizes their rows state; DBSCAN and SpectralClustering
also on wide blobs (200 to 2,000 rows of 5,000 to 20,000 columns).
"""

import numpy as np

from mixture import adjusted_rand_index
from run import best_time, memory_case, peer_jobs, row

try:
    from sklearn import cluster as peer_cluster
    from sklearn.datasets import load_digits
except ImportError:  # the peer is optional
    peer_cluster = None

import velmoran._core as core


def blobs(n, d, k, spread, seed):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(k, d))
    truth = rng.integers(0, k, size=n)
    return centres[truth] + rng.normal(scale=spread, size=(n, d)), truth


def inertia(X, centres):
    best = np.full(len(X), np.inf)
    for c in centres:
        best = np.minimum(best, ((X - c) ** 2).sum(axis=1))
    return float(best.sum())


def timed(name, size, ours_work, peer_work, truth, repeats):
    """A row for one fit-and-label call on each side; each work returns labels."""
    ours, labels = best_time(ours_work, repeats)
    peer = peer_labels = None
    if peer_cluster is not None:
        peer, peer_labels = best_time(peer_work, repeats)
    peer_quality = None if peer_labels is None else adjusted_rand_index(truth, peer_labels)
    return row(name, size, ours, peer, "ARI", adjusted_rand_index(truth, labels), peer_quality)


def mini_batch_rows(repeats):
    X, truth = blobs(1_000_000, 16, 16, 2.0, seed=0)
    batches = len(X) // 1024
    ours = core.MiniBatchKMeans(n_clusters=16, max_iter=batches, batch_size=1024)

    def ours_work():
        ours.fit(X)
        return ours.predict(X)

    def peer_work():
        peer = peer_cluster.MiniBatchKMeans(
            n_clusters=16, batch_size=1024, max_iter=1, max_no_improvement=None, tol=0.0, n_init=1, random_state=0
        )
        peer.fit(X)
        peer_work.centres = peer.cluster_centers_
        return peer.labels_

    r = timed("MiniBatchKMeans.fit+predict (k=16)", "1000000x16", ours_work, peer_work, truth, repeats)
    note = f"MiniBatchKMeans inertia: ours {inertia(X, ours.cluster_centers_):.4g}"
    if peer_cluster is not None:
        note += f", peer {inertia(X, peer_work.centres):.4g}"
    print(note)
    return [r]


WIDE_SETTINGS = dict(n_clusters=50, batch_size=1024, max_iter=100)


def wide_blobs():
    return blobs(100, 2_000, 5, 2.0, seed=7)


def wide_peer():
    return peer_cluster and peer_cluster.MiniBatchKMeans(
        **WIDE_SETTINGS, max_no_improvement=None, tol=0.0, n_init=1, random_state=0
    )


def wide_mini_batch_rows(repeats):
    """Fewer rows than batch_size on wide data: both sides draw batches of n rows."""
    X, truth = wide_blobs()

    def ours_work():
        model = core.MiniBatchKMeans(**WIDE_SETTINGS)
        model.fit(X)
        return model.predict(X)

    return [timed("MiniBatchKMeans.fit+predict (k=50, wide)", "100x2000", ours_work,
                  lambda: wide_peer().fit(X).labels_, truth, repeats)]


def memory_cases():
    # DBSCAN on each of its routes: the grid, the bits of every pair, the pairs within.
    dbscan = [dbscan_memory_case(20_000, 2, 0.6), dbscan_memory_case(32_769, 64, 12.0),
              dbscan_memory_case(40_000, 32, 2.0)]
    return [memory_case("MiniBatchKMeans(k=50).fit (wide)", "100x2000", wide_blobs,
                        lambda: core.MiniBatchKMeans(**WIDE_SETTINGS), wide_peer, call=lambda m, X, y: m.fit(X))] + dbscan


def dbscan_rows(repeats):
    X, truth = blobs(50_000, 2, 8, 0.5, seed=1)
    return [
        timed(
            "DBSCAN.fit_predict (eps=0.3)",
            "50000x2",
            lambda: core.DBSCAN(eps=0.3, min_samples=5).fit_predict(X),
            lambda: peer_cluster.DBSCAN(eps=0.3, min_samples=5, n_jobs=peer_jobs()).fit_predict(X),
            truth,
            repeats,
        )
    ]


# Five blobs of unit spread in [-10, 10]^d, min_samples=10. Pairs within a blob lie
# near sqrt(2d) apart: eps at 0.1, 0.5 and 1 times that is tight (most rows noise),
# middling and loose (each blob one cluster). Then the shapes of the grid's and the
# every-pair routes' old cliffs: 2-D and 4-D blobs, and 64-D and 48-D ones past 2^15 rows.
DBSCAN_GRID = [(n, d, f) for n in (1_000, 20_000) for d in (2, 10, 32, 100) for f in (0.1, 0.5, 1.0)] + [
    (200_000, 2, 0.05), (200_000, 2, 0.25), (200_000, 10, 0.1), (200_000, 10, 0.3)]
DBSCAN_CLIFFS = [(20_000, 2, 0.6), (30_000, 4, 1.0), (32_768, 64, 12.0), (32_769, 64, 12.0), (45_000, 48, 10.0)]


def dbscan_case(n, d, eps, repeats):
    X, truth = blobs(n, d, 5, 1.0, seed=3)
    return timed(
        f"DBSCAN.fit_predict (blobs, eps={eps:.3g})", f"{n}x{d}",
        lambda: core.DBSCAN(eps=eps, min_samples=10).fit_predict(X),
        lambda: peer_cluster.DBSCAN(eps=eps, min_samples=10, n_jobs=peer_jobs()).fit_predict(X),
        truth, repeats,
    )


def dbscan_grid_rows(repeats):
    rows = [dbscan_case(n, d, f * np.sqrt(2 * d), repeats) for n, d, f in DBSCAN_GRID]
    return rows + [dbscan_case(n, d, eps, repeats) for n, d, eps in DBSCAN_CLIFFS]


def dbscan_memory_case(n, d, eps):
    return memory_case(
        f"DBSCAN.fit (blobs, eps={eps:.3g})", f"{n}x{d}", lambda: blobs(n, d, 5, 1.0, seed=3),
        lambda: core.DBSCAN(eps=eps, min_samples=10),
        lambda: peer_cluster and peer_cluster.DBSCAN(eps=eps, min_samples=10, n_jobs=peer_jobs()),
        call=lambda m, X, y: m.fit(X),
    )


# Wide blobs (spread 1): pairs within a cluster lie near 2d apart squared, pairs
# across clusters some 70d; every pair of rows is measured on both sides.
WIDE_SHAPES = [(200, 5_000), (300, 20_000), (2_000, 5_000)]


def wide_dbscan_rows(repeats):
    rows = []
    for n, d in WIDE_SHAPES:
        X, truth = blobs(n, d, 5, 1.0, seed=8)
        eps = float(np.sqrt(2.5 * d))
        rows.append(timed(
            "DBSCAN.fit_predict (wide blobs)", f"{n}x{d}",
            lambda: core.DBSCAN(eps=eps, min_samples=5).fit_predict(X),
            lambda: peer_cluster.DBSCAN(eps=eps, min_samples=5, n_jobs=peer_jobs()).fit_predict(X),
            truth, repeats,
        ))
    return rows


def wide_spectral_rows(repeats):
    rows = []
    for n, d in WIDE_SHAPES[1:]:
        X, truth = blobs(n, d, 5, 1.0, seed=9)
        gamma = 1.0 / (2.0 * d)
        rows.append(timed(
            "SpectralClustering.fit_predict (wide blobs)", f"{n}x{d}",
            lambda: core.SpectralClustering(n_clusters=5, gamma=gamma, random_state=0).fit_predict(X),
            lambda: peer_cluster.SpectralClustering(
                n_clusters=5, affinity="rbf", gamma=gamma, random_state=0, n_jobs=peer_jobs()
            ).fit_predict(X),
            truth, repeats,
        ))
    return rows


def mean_shift_rows(repeats):
    X, truth = blobs(5_000, 2, 6, 0.6, seed=2)

    def ours_work():
        model = core.MeanShift(bandwidth=1.5)
        model.fit(X)
        return model.predict(X)

    return [
        timed(
            "MeanShift.fit+predict (bandwidth=1.5)",
            "5000x2",
            ours_work,
            lambda: peer_cluster.MeanShift(bandwidth=1.5, n_jobs=peer_jobs()).fit(X).predict(X),
            truth,
            repeats,
        )
    ]


def affinity_rows(repeats):
    X, truth = blobs(2_000, 8, 5, 1.0, seed=3)

    def ours_work():
        model = core.AffinityPropagation()
        model.fit(X)
        return model.predict(X)

    return [
        timed(
            "AffinityPropagation.fit+predict",
            "2000x8",
            ours_work,
            lambda: peer_cluster.AffinityPropagation(random_state=0).fit(X).predict(X),
            truth,
            repeats,
        )
    ]


def circles(n, seed):
    """Two concentric circles (radii 1 and 0.5), the samples evenly spaced along them."""
    truth = np.arange(n) % 2
    angle = np.linspace(0, 2 * np.pi, n, endpoint=False)
    radius = np.where(truth == 0, 1.0, 0.5)
    X = np.column_stack([radius * np.cos(angle), radius * np.sin(angle)])
    return X + np.random.default_rng(seed).normal(scale=0.03, size=(n, 2)), truth


def moons(n, seed):
    """Two interleaved half circles, the samples evenly spaced along them."""
    truth = np.arange(n) % 2
    angle = np.linspace(0, np.pi, n)
    upper = np.column_stack([np.cos(angle), np.sin(angle)])
    lower = np.column_stack([1 - np.cos(angle), 0.5 - np.sin(angle)])
    X = np.where(truth[:, None] == 0, upper, lower)
    return X + np.random.default_rng(seed).normal(scale=0.05, size=(n, 2)), truth


def spectral_rows(repeats):
    cases = [
        ("rbf", blobs(2_000, 8, 5, 1.0, seed=4), 5, 0.05),
        ("circles", circles(2_000, seed=5), 2, 20.0),
        ("moons", moons(2_000, seed=6), 2, 20.0),
    ]
    if peer_cluster is not None:  # the data ships with the peer
        cases.append(("digits", load_digits(return_X_y=True), 10, 0.01))
    rows = []
    for name, (X, truth), k, gamma in cases:
        rows.append(
            timed(
                f"SpectralClustering.fit_predict ({name})",
                f"{X.shape[0]}x{X.shape[1]}",
                lambda: core.SpectralClustering(n_clusters=k, gamma=gamma, random_state=0).fit_predict(X),
                lambda: peer_cluster.SpectralClustering(
                    n_clusters=k, affinity="rbf", gamma=gamma, random_state=0, n_jobs=peer_jobs()
                ).fit_predict(X),
                truth,
                repeats,
            )
        )
    return rows


def bench_rows(repeats):
    return (mini_batch_rows(repeats) + wide_mini_batch_rows(repeats) + dbscan_rows(repeats)
            + dbscan_grid_rows(repeats) + wide_dbscan_rows(repeats) + mean_shift_rows(repeats)
            + affinity_rows(repeats) + spectral_rows(repeats) + wide_spectral_rows(repeats))
