"""Loading pickled forests and boosting models against scikit-learn's: `pickle.loads` of a fitted model, as a
service does when it swaps models. Both sides fit on the same data; the quality columns give the pickle's size
in MB."""

import pickle

import numpy as np
import velmoran._core as core
from run import best_time, peer_jobs, row
from tree import synthetic

try:
    from sklearn import ensemble as peer
except ImportError:  # the peer is optional
    peer = None

N_FEATURES, N_TREES, N_STAGES = 20, 50, 100


def load_row(name, ours, theirs, X, y, repeats):
    ours.fit(X, y)
    ours_bytes = pickle.dumps(ours)
    ours_time, _ = best_time(lambda: pickle.loads(ours_bytes), repeats)
    peer_time = peer_mb = None
    if theirs is not None:
        theirs.fit(X, y)
        peer_bytes = pickle.dumps(theirs)
        peer_time, _ = best_time(lambda: pickle.loads(peer_bytes), repeats)
        peer_mb = len(peer_bytes) / 1e6
    size = f"{len(X)}x{X.shape[1]}"
    return row(f"{name} pickle.loads", size, ours_time, peer_time, "pickle MB", len(ours_bytes) / 1e6, peer_mb)


def bench_rows(repeats):
    rows = []
    for n in (20_000, 100_000):
        X, _, (c, _), (v, _) = synthetic(n, 1, N_FEATURES)
        forest = {"n_estimators": N_TREES, "random_state": 0}
        rows.append(load_row("RandomForestClassifier", core.RandomForestClassifier(**forest),
                             peer.RandomForestClassifier(**forest, n_jobs=peer_jobs()) if peer else None, X, c, repeats))
        rows.append(load_row("RandomForestRegressor", core.RandomForestRegressor(**forest),
                             peer.RandomForestRegressor(**forest, n_jobs=peer_jobs()) if peer else None, X, v, repeats))
    # Boosting models hold fewer nodes (100 stages of at most 63): their load is mostly fixed costs.
    X, _, (c, _), (v, _) = synthetic(20_000, 1, N_FEATURES)
    stages = {"n_estimators": N_STAGES, "max_depth": 6, "random_state": 0}
    rows.append(load_row("GradientBoostingRegressor(max_depth=6)", core.GradientBoostingRegressor(**stages),
                         peer.GradientBoostingRegressor(**stages) if peer else None, X, v, repeats))
    rows.append(load_row("HistGradientBoostingClassifier(max_depth=6)", core.HistGradientBoostingClassifier(n_estimators=N_STAGES, max_depth=6),
                         peer.HistGradientBoostingClassifier(max_iter=N_STAGES, max_depth=6, early_stopping=False) if peer else None,
                         X, (v > np.median(v)).astype(float), repeats))
    return rows
