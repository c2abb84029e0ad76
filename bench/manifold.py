"""Manifold learning against scikit-learn (Isomap, LocallyLinearEmbedding, and
TSNE on the digits with its exact gradient, as ours), openTSNE (TSNE on the
blobs, where scikit-learn's exact form takes too long) and umap-learn (UMAP).

    python bench/run.py manifold

Quality is the trustworthiness of the embedding (10 neighbours, scikit-learn's
definition). Every fit is long, so each side is timed once after a warm-up (which
also compiles umap-learn's kernels). LocallyLinearEmbedding runs at 10 and 20
neighbours on the swiss roll (3 features: singular local Gram matrices, which only the
regularised diagonal keeps solvable) and on the digits (64 features).
"""

import warnings

import numpy as np

import velmoran._core as core
from run import best_time, peer_jobs, row

try:
    from sklearn import datasets, manifold as sk_manifold
except ImportError:  # the peers are optional
    datasets = sk_manifold = None
try:
    import openTSNE
except ImportError:
    openTSNE = None
try:
    import umap
except ImportError:
    umap = None

N_SWISS, N_BLOBS = 5_000, 5_000


def swiss_roll():
    if datasets is not None:
        return datasets.make_swiss_roll(N_SWISS, random_state=0)[0]
    t = 1.5 * np.pi * (1 + 2 * np.random.default_rng(0).random(N_SWISS))
    height = 21 * np.random.default_rng(1).random(N_SWISS)
    return np.column_stack([t * np.cos(t), height, t * np.sin(t)])


def digits():
    return None if datasets is None else datasets.load_digits().data.astype(np.float64)


def blobs():
    if datasets is not None:
        return datasets.make_blobs(N_BLOBS, n_features=50, centers=10, random_state=0)[0]
    rng = np.random.default_rng(0)
    return rng.normal(size=(N_BLOBS, 50)) + rng.integers(0, 10, N_BLOBS)[:, None] * 3.0


def trust(X, Y):
    if sk_manifold is None or not np.isfinite(Y).all():
        return None
    return float(sk_manifold.trustworthiness(X, Y, n_neighbors=10))


def compare(name, X, ours, peer):
    warnings.filterwarnings("ignore", category=FutureWarning)  # umap-learn announces a change of defaults
    size = f"{X.shape[0]}x{X.shape[1]}"
    ours_time, ours_y = best_time(lambda: ours.fit_transform(X), 1)
    peer_time = peer_quality = None
    if peer is not None:
        peer_time, peer_y = best_time(lambda: np.asarray(peer(X)), 1)
        peer_quality = trust(X, peer_y)
    return row(name, size, ours_time, peer_time, "trust@10", trust(X, ours_y), peer_quality)


def bench_rows(repeats):
    jobs = peer_jobs()
    rows = []
    X = swiss_roll()
    rows.append(compare(
        "Isomap(n_neighbors=10)", X, core.Isomap(n_neighbors=10),
        (lambda X: sk_manifold.Isomap(n_neighbors=10, n_jobs=jobs).fit_transform(X)) if sk_manifold else None,
    ))
    for data_name, X in (("swiss roll", X), ("digits", digits())):
        if X is None:
            continue
        for k in (10, 20):
            rows.append(compare(
                f"LocallyLinearEmbedding(n_neighbors={k})[{data_name}]", X, core.LocallyLinearEmbedding(n_neighbors=k),
                (lambda X, k=k: sk_manifold.LocallyLinearEmbedding(n_neighbors=k, n_jobs=jobs, random_state=0)
                 .fit_transform(X)) if sk_manifold else None,
            ))
    tsne_peers = {
        "digits": ("scikit-learn exact", (lambda X: sk_manifold.TSNE(method="exact", random_state=0).fit_transform(X))
                   if sk_manifold else None),
        "blobs": ("openTSNE", (lambda X: openTSNE.TSNE(n_jobs=jobs, random_state=0).fit(X)) if openTSNE else None),
    }
    for data_name, X in (("digits", digits()), ("blobs", blobs())):
        if X is None:
            continue
        peer_name, peer = tsne_peers[data_name]
        rows.append(compare(f"TSNE[{data_name}] vs {peer_name}", X, core.TSNE(), peer))
        rows.append(compare(
            f"UMAP[{data_name}] vs umap-learn", X, core.UMAP(),
            (lambda X: umap.UMAP(n_jobs=jobs).fit_transform(X)) if umap else None,
        ))
    return rows
