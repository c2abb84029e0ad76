"""Nearest neighbours against scikit-learn (on as many threads as ours) and faiss-cpu.

    python bench/run.py neighbors

k-NN classification by KD-tree and brute force, the brute-force neighbour
queries (kneighbors, radius_neighbors) on wide rows, brute-force kneighbors at k
from 1 to 256 and on data far from the origin, the KD-tree's radius_neighbors on
low-dimensional rows, LocalOutlierFactor with planted outliers at neighbour
counts from 20 to 100, and VectorStore against faiss's exact IndexFlatL2, one query at
a time (quality: recall@10 against the exact float64 answer; times per query batch).

    python bench/run.py --memory neighbors

measures the peak memory of one neighbour query on each side.
"""

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, peer_jobs, row

try:
    from sklearn import neighbors as peer
except ImportError:  # the peer is optional
    peer = None
try:
    import faiss
except ImportError:
    faiss = None

N_TRAIN, N_TEST, N_FEATURES, K = 100_000, 20_000, 8, 5


def classification_data(seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N_TRAIN + N_TEST, N_FEATURES))
    y = (np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.3 * rng.normal(size=len(X)) > 0).astype(np.int64)
    return X[:N_TRAIN], y[:N_TRAIN], X[N_TRAIN:], y[N_TRAIN:]


def accuracy(y, predicted):
    return float(np.mean(y == predicted))


def knn_rows(repeats):
    X, y, X_test, y_test = classification_data()
    rows = []
    for algorithm in ("kd_tree", "brute"):
        ours = core.KNeighborsClassifier(K, "uniform", algorithm)
        ours_fit, _ = best_time(lambda: ours.fit(X, y), repeats)
        ours_predict, predicted = best_time(lambda: ours.predict(X_test), repeats)
        quality = accuracy(y_test, predicted)
        peer_fit = peer_predict = peer_quality = None
        if peer is not None:
            theirs = peer.KNeighborsClassifier(K, algorithm=algorithm, n_jobs=peer_jobs())
            peer_fit, _ = best_time(lambda: theirs.fit(X, y), repeats)
            peer_predict, theirs_predicted = best_time(lambda: theirs.predict(X_test), repeats)
            peer_quality = accuracy(y_test, theirs_predicted)
        name = f"KNeighborsClassifier({algorithm})"
        rows.append(row(f"{name}.fit", f"{N_TRAIN}x{N_FEATURES}", ours_fit, peer_fit, "accuracy", quality, peer_quality))
        rows.append(row(f"{name}.predict", f"{N_TEST}x{N_FEATURES}", ours_predict, peer_predict, "accuracy", quality, peer_quality))
    return rows


# Brute-force prediction on 32 columns: 5,000 queries against 50,000 training rows.
WIDE_TRAIN, WIDE_TEST, WIDE_FEATURES = 50_000, 5_000, 32


def brute_row(repeats, name, size, X, y, Q, k, call, metric, quality):
    """One call(model, Q) of brute-force k-NN classifiers fitted on (X, y) on each side, scored by quality(result)."""
    ours = core.KNeighborsClassifier(k, "uniform", "brute")
    ours.fit(X, y)
    ours_time, found = best_time(lambda: call(ours, Q), repeats)
    peer_time = peer_quality = None
    if peer is not None:
        theirs = peer.KNeighborsClassifier(k, algorithm="brute", n_jobs=peer_jobs()).fit(X, y)
        peer_time, peer_found = best_time(lambda: call(theirs, Q), repeats)
        peer_quality = quality(peer_found)
    return row(name, size, ours_time, peer_time, metric, quality(found), peer_quality)


def brute_wide_rows(repeats):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(WIDE_TRAIN + WIDE_TEST, WIDE_FEATURES))
    y = (X[:, 0] + X[:, 1] * X[:, 2] > 0).astype(np.int64)
    X_train, y_train, X_test, y_test = X[:WIDE_TRAIN], y[:WIDE_TRAIN], X[WIDE_TRAIN:], y[WIDE_TRAIN:]
    return [brute_row(repeats, "KNeighborsClassifier(brute).predict", f"{WIDE_TEST}x{WIDE_FEATURES} vs {WIDE_TRAIN}",
                      X_train, y_train, X_test, K, lambda m, Q: m.predict(Q), "accuracy",
                      lambda predicted: accuracy(y_test, predicted))]


# The neighbour queries: wide training rows, a radius that keeps about 50 rows
# per query (squared distances of two rows are twice a chi-square of 64 degrees).
QUERY_TRAIN, QUERY_ROWS, QUERY_FEATURES, RADIUS = 200_000, 20_000, 64, 8.0


def query_data():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(QUERY_TRAIN + QUERY_ROWS, QUERY_FEATURES))
    y = (X[:, 0] > 0).astype(np.int64)
    return X[:QUERY_TRAIN], y[:QUERY_TRAIN], X[QUERY_TRAIN:]


def fitted_queries(side):
    """A brute-force k-NN fitted on the query data: ours, or the peer's NearestNeighbors (None without it),
    whose two queries are those of its k-NN estimators."""
    X, y, _ = query_data()
    if side == "ours":
        model = core.KNeighborsClassifier(K, "uniform", "brute")
    elif peer is None:
        return None
    else:
        model = peer.NearestNeighbors(n_neighbors=K, algorithm="brute", n_jobs=peer_jobs())
    model.fit(X, y)
    return model


# (name, the query, its quality: mean distance to the k nearest / mean rows within the radius)
QUERIES = [
    ("kneighbors", lambda m, Q: m.kneighbors(Q), "mean dist", lambda found: float(np.mean(found[0]))),
    ("radius_neighbors", lambda m, Q: m.radius_neighbors(Q, RADIUS), "mean rows",
     lambda found: float(np.mean([len(i) for i in found[1]]))),
]


def query_rows(repeats):
    Q = query_data()[2]
    ours, theirs = fitted_queries("ours"), fitted_queries("peer")
    rows = []
    for name, query, metric, quality in QUERIES:
        ours_time, found = best_time(lambda: query(ours, Q), repeats)
        peer_time = peer_quality = None
        if theirs is not None:
            peer_time, peer_found = best_time(lambda: query(theirs, Q), repeats)
            peer_quality = quality(peer_found)
        rows.append(row(f"KNeighborsClassifier(brute).{name}", f"{QUERY_ROWS}x{QUERY_FEATURES}", ours_time, peer_time,
                        metric, quality(found), peer_quality))
    return rows


# k-nearest queries at any k and on data far from the origin: 2,000 queries against
# 100,000 rows of 32-column blobs (quality: the mean distance to the k nearest, which
# the peer's distances from dot products lose far from the origin).
SWEEP_TRAIN, SWEEP_QUERIES, SWEEP_FEATURES = 100_000, 2_000, 32


def blobs(n, d, seed):
    """Gaussian blobs around ten centres drawn in [-10, 10]^d, one unit wide."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(10, d))
    return centres[rng.integers(0, 10, size=n)] + rng.normal(size=(n, d))


def sweep_data(shift):
    X = blobs(SWEEP_TRAIN + SWEEP_QUERIES, SWEEP_FEATURES, 5)
    if shift == "timestamp":  # the last column counts seconds in row order
        X[:, -1] = 1.7e9 + np.arange(len(X), dtype=float)
    else:
        X += shift
    return X[SWEEP_QUERIES:], X[:SWEEP_QUERIES]


# (k, shift of the data: a number added to every value, or a timestamp column)
SWEEP_CASES = [(1, 0.0), (32, 0.0), (33, 0.0), (100, 0.0), (256, 0.0), (10, 1e8), (100, 1e9), (10, "timestamp")]


def kneighbors_row(repeats, X, Q, k, size):
    """Brute-force kneighbors of Q against X on each side; quality: the mean distance to the k nearest."""
    return brute_row(repeats, f"KNeighborsClassifier(brute).kneighbors k={k}", size, X,
                     (X[:, 0] > X[:, 1]).astype(np.int64), Q, k, lambda m, Q: m.kneighbors(Q), "mean dist",
                     lambda found: float(np.mean(found[0])))


def k_sweep_rows(repeats):
    rows = []
    for k, shift in SWEEP_CASES:
        X, Q = sweep_data(shift)
        data = "blobs" if shift == 0.0 else "blobs, timestamp column" if shift == "timestamp" else f"blobs + {shift:g}"
        rows.append(kneighbors_row(repeats, X, Q, k, f"{SWEEP_QUERIES}x{SWEEP_FEATURES} vs {SWEEP_TRAIN} {data}"))
    # Few columns far from zero, as positions are.
    X = 5e6 + np.random.default_rng(6).normal(size=(50_000, 2))
    rows.append(kneighbors_row(repeats, X[:40_000], X[40_000:], 5, "10000x2 vs 40000 at 5e6"))
    return rows


def memory_cases():
    """One query of each kind; the fitted models are held before the measure starts."""
    return [
        memory_case(f"KNeighborsClassifier(brute).{name}", f"{QUERY_ROWS}x{QUERY_FEATURES}",
                    lambda: (query_data()[2], None), lambda: fitted_queries("ours"), lambda: fitted_queries("peer"),
                    call=lambda m, Q, _, query=query: query(m, Q))
        for name, query, _, _ in QUERIES
    ]


# The KD-tree's radius query on few columns, each radius keeping about 70 rows
# per query of normal data.
TREE_TRAIN, TREE_QUERIES, TREE_CASES = 100_000, 5_000, [(3, 0.2), (5, 0.6)]


def tree_radius_rows(repeats):
    rows = []
    for d, radius in TREE_CASES:
        X = np.random.default_rng(4).normal(size=(TREE_TRAIN + TREE_QUERIES, d))
        train, Q = X[:TREE_TRAIN], X[TREE_TRAIN:]
        ours = core.KNeighborsClassifier(K, "uniform", "kd_tree")
        ours.fit(train, (train[:, 0] > 0).astype(np.int64))
        ours_time, found = best_time(lambda: ours.radius_neighbors(Q, radius), repeats)
        peer_time = peer_quality = None
        if peer is not None:
            theirs = peer.NearestNeighbors(algorithm="kd_tree", n_jobs=peer_jobs()).fit(train)
            peer_time, peer_found = best_time(lambda: theirs.radius_neighbors(Q, radius), repeats)
            peer_quality = float(np.mean([len(i) for i in peer_found[1]]))
        rows.append(row(f"KNeighborsClassifier(kd_tree).radius_neighbors r={radius}", f"{TREE_QUERIES}x{d}",
                        ours_time, peer_time, "mean rows", float(np.mean([len(i) for i in found[1]])), peer_quality))
    return rows


def lof_row(repeats, X, planted, n_neighbors, size):
    def recall(labels):
        return float(np.mean(labels[planted] == -1))

    ours = core.LocalOutlierFactor(n_neighbors=n_neighbors, contamination=0.01)
    ours_time, labels = best_time(lambda: ours.fit_predict(X), repeats)
    peer_time = peer_quality = None
    if peer is not None:
        theirs = peer.LocalOutlierFactor(n_neighbors=n_neighbors, contamination=0.01, algorithm="brute",
                                         n_jobs=peer_jobs())
        peer_time, peer_labels = best_time(lambda: theirs.fit_predict(X), repeats)
        peer_quality = recall(peer_labels)
    return row(f"LocalOutlierFactor(n_neighbors={n_neighbors}).fit_predict", size, ours_time, peer_time, "recall",
               recall(labels), peer_quality)


def lof_rows(repeats, n=20_000):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(n, 10))
    planted = rng.choice(n, size=n // 100, replace=False)
    X[planted] = rng.uniform(-8, 8, size=(len(planted), 10))
    rows = [lof_row(repeats, X, planted, 20, f"{n}x10")]
    # Wider blobs, at neighbour counts on both sides of 32 and far above.
    X = blobs(n, 32, 7)
    X[planted] = np.random.default_rng(8).uniform(-14, 14, size=(len(planted), 32))
    rows += [lof_row(repeats, X, planted, k, f"{n}x32 blobs") for k in (31, 32, 100)]
    return rows


def vector_store_rows(repeats, n=1_000_000, d=64, queries=200, k=10):
    rng = np.random.default_rng(2)
    vectors = rng.normal(size=(n, d))
    Q = rng.normal(size=(queries, d))
    # The exact answer in float64, by NumPy.
    norms = np.einsum("ij,ij->i", vectors, vectors)
    exact = [np.argsort(norms - 2 * vectors @ q, kind="stable")[:k] for q in Q]

    def recall(found):
        return float(np.mean([len(np.intersect1d(f, e)) / k for f, e in zip(found, exact)]))

    store = core.VectorStore(vectors)
    ours_time, ours_found = best_time(lambda: [store.search(q, k)[0] for q in Q], repeats)
    peer_time = peer_quality = None
    if faiss is not None:
        index = faiss.IndexFlatL2(d)
        index.add(vectors.astype(np.float32))
        Q32 = Q.astype(np.float32)
        peer_time, peer_found = best_time(lambda: [index.search(Q32[i : i + 1], k)[1][0] for i in range(queries)], repeats)
        peer_quality = recall(peer_found)
    return [row(f"VectorStore.search x{queries} (faiss peer)", f"{n}x{d}", ours_time, peer_time, "recall@10",
                recall(ours_found), peer_quality)]


def bench_rows(repeats):
    return (knn_rows(repeats) + brute_wide_rows(repeats) + k_sweep_rows(repeats) + query_rows(max(1, repeats - 2)) + tree_radius_rows(repeats) + lof_rows(repeats)
            + vector_store_rows(max(1, repeats - 2)))
