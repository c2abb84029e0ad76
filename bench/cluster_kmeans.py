"""KMeans against scikit-learn's Lloyd k-means (and faiss's, when installed).

    python bench/run.py cluster_kmeans

Dense: 200,000 x 32 rows around 64 centres, k = 64. Sparse: 100,000 x 5,000
compressed sparse rows with about 50 stored values per row, k = 32. Both sides
fit with n_init=3, max_iter=100 and the same tol (scikit-learn scales its tol
by the data's mean variance; ours bounds the squared centre movement). The
quality column is the fitted inertia (lower is better). A Lloyd iteration's
time is measured from two fits that differ only in their iteration counts, so
that the start and the setup drop out.
"""

import numpy as np

import velmoran._core as core
from run import best_time, peer_jobs, row

try:
    from sklearn.cluster import KMeans as PeerKMeans
except ImportError:  # the peer is optional
    PeerKMeans = None

try:
    import faiss
except ImportError:  # a second dense peer, optional
    faiss = None

N_INIT, MAX_ITER, TOL = 3, 100, 1e-4


def dense_data(seed=0, rows=200_000, cols=32, centres=64):
    rng = np.random.default_rng(seed)
    means = rng.normal(scale=3.0, size=(centres, cols))
    return means[rng.integers(0, centres, size=rows)] + rng.normal(size=(rows, cols))


def sparse_data(seed=0, rows=100_000, cols=5_000, per_row=50, topics=32):
    """Rows drawn from `topics` groups of preferred columns, so there is structure to find."""
    rng = np.random.default_rng(seed)
    preferred = [rng.choice(cols, size=200, replace=False) for _ in range(topics)]
    topic = rng.integers(0, topics, size=rows)
    indices = []
    for t in topic:
        own = rng.choice(preferred[t], size=per_row * 3 // 4, replace=False)
        other = rng.choice(cols, size=per_row - len(own), replace=False)
        indices.append(np.unique(np.concatenate([own, other])))
    indptr = np.zeros(rows + 1, dtype=np.uint64)
    indptr[1:] = np.cumsum([len(i) for i in indices])
    indices = np.concatenate(indices).astype(np.uint64)
    data = rng.exponential(size=len(indices))
    return data, indices, indptr, rows, cols


def per_iteration(fit_with, iterations_of=lambda model: model.n_iter_, short=5, long=25):
    """Seconds per Lloyd iteration: the difference of two single-run fits over the difference of their iterations."""
    t_short, m_short = best_time(lambda: fit_with(short), 1)
    t_long, m_long = best_time(lambda: fit_with(long), 1)
    extra = iterations_of(m_long) - iterations_of(m_short)
    return (t_long - t_short) / extra if extra > 0 else None


def ours_model(k, max_iter=MAX_ITER, tol=TOL, n_init=N_INIT):
    return core.KMeans(k, max_iter, tol, n_init, 0)


def peer_model(k, max_iter=MAX_ITER, tol=TOL, n_init=N_INIT):
    return PeerKMeans(k, algorithm="lloyd", n_init=n_init, max_iter=max_iter, tol=tol, random_state=0)


def kmeans_rows(method, label, size, k, fit_ours, peer_X, fit_repeats):
    """The fit and per-iteration rows; fit_ours(model) fits our model, peer_X is the peer's form of the data.
    Returns the rows, our time per iteration and our inertia."""
    ours = ours_model(k)
    ours_fit, _ = best_time(lambda: fit_ours(ours), fit_repeats)
    # tol 0 stops only where the centres stop moving: as the peer's, every fit makes its max_iter iterations
    ours_iter = per_iteration(lambda m: fitted(ours_model(k, m, 0.0, 1), fit_ours))
    peer_fit = peer_iter = peer_inertia = None
    if PeerKMeans is not None:
        theirs = peer_model(k)
        peer_fit, _ = best_time(lambda: theirs.fit(peer_X), fit_repeats)
        peer_inertia = theirs.inertia_
        peer_iter = per_iteration(lambda m: peer_model(k, m, 0.0, 1).fit(peer_X))
    rows = [
        row(f"KMeans.{method} ({label}, k={k})", size, ours_fit, peer_fit, "inertia", ours.inertia_, peer_inertia),
        row(f"KMeans Lloyd iteration ({label}, k={k})", size, ours_iter, peer_iter, "inertia", ours.inertia_,
            peer_inertia),
    ]
    return rows, ours_iter, ours.inertia_


def fitted(model, fit):
    fit(model)
    return model


def faiss_row(X, k, ours_iter, ours_inertia):
    threads = peer_jobs()
    if threads > 0:
        faiss.omp_set_num_threads(threads)
    X32 = X.astype(np.float32)

    def faiss_fit(niter):
        km = faiss.Kmeans(X.shape[1], k, niter=niter, nredo=1, seed=1, max_points_per_centroid=X.shape[0])
        km.train(X32)
        return km

    faiss_iter = per_iteration(faiss_fit, lambda km: km.cp.niter)
    faiss_inertia = float(faiss_fit(MAX_ITER).obj[-1])
    size = f"{X.shape[0]}x{X.shape[1]}"
    name = f"KMeans Lloyd iteration vs faiss float32 (k={k})"
    return row(name, size, ours_iter, faiss_iter, "inertia", ours_inertia, faiss_inertia)


def bench_rows(repeats):
    fit_repeats = max(1, repeats // 3)
    X = dense_data()
    rows, ours_iter, ours_inertia = kmeans_rows(
        "fit", "dense", f"{X.shape[0]}x{X.shape[1]}", 64, lambda model: model.fit(X), X, fit_repeats
    )
    if faiss is not None:
        rows.append(faiss_row(X, 64, ours_iter, ours_inertia))

    data, indices, indptr, n, d = sparse_data()
    peer_X = None
    if PeerKMeans is not None:
        from scipy.sparse import csr_matrix

        peer_X = csr_matrix((data, indices.astype(np.int32), indptr.astype(np.int64)), shape=(n, d))
    fit_sparse = lambda model: model.fit_sparse(data, indices, indptr, n, d)  # noqa: E731
    sparse_rows, _, _ = kmeans_rows("fit_sparse", "sparse", f"{n}x{d} csr", 32, fit_sparse, peer_X, fit_repeats)
    return rows + sparse_rows
