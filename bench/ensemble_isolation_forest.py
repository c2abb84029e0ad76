"""IsolationForest against scikit-learn's on the same data: same tree count and
sub-sample size, planted outliers, and as quality the share of them each side
labels -1.

    python bench/run.py ensemble_isolation_forest
"""

import numpy as np

import velmoran._core as vm
from run import best_time, peer_jobs, row

try:
    from sklearn.ensemble import IsolationForest as PeerIsolationForest
except ImportError:  # the peer is optional
    PeerIsolationForest = None

N_ROWS, N_FEATURES, N_TREES = 100_000, 20, 100


def make_data(rows, cols, seed=0):
    gen = np.random.default_rng(seed)
    X = gen.normal(size=(rows, cols))
    outliers = gen.choice(rows, size=rows // 100, replace=False)
    X[outliers] = gen.uniform(-6, 6, size=(len(outliers), cols))
    truth = np.zeros(rows, dtype=bool)
    truth[outliers] = True
    return X, truth


def bench_rows(repeats):
    X, truth = make_data(N_ROWS, N_FEATURES)
    size = f"{N_ROWS}x{N_FEATURES}"

    def caught(labels):
        return float(np.mean(labels[truth] == -1))

    ours = vm.IsolationForest(n_estimators=N_TREES, contamination=0.1, random_state=0)
    ours_fit, _ = best_time(lambda: ours.fit(X), repeats)
    ours_predict, labels = best_time(lambda: ours.predict(X), repeats)
    ours_quality = caught(labels)
    peer_fit = peer_predict = peer_quality = None
    if PeerIsolationForest is not None:
        peer = PeerIsolationForest(n_estimators=N_TREES, max_samples=256, contamination=0.1, random_state=0,
                                   n_jobs=peer_jobs())
        peer_fit, _ = best_time(lambda: peer.fit(X), repeats)
        peer_predict, labels = best_time(lambda: peer.predict(X), repeats)
        peer_quality = caught(labels)
    return [
        row("IsolationForest.fit", size, ours_fit, peer_fit, "recall", ours_quality, peer_quality),
        row("IsolationForest.predict", size, ours_predict, peer_predict, "recall", ours_quality, peer_quality),
    ]
