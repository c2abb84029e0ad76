"""Random forests against scikit-learn's on the same synthetic data.

Both sides grow one tree per task on every worker (scikit-learn with n_jobs set to
the thread count, -1 for every CPU); our trees share one sorted view of X.
"""

import velmoran._core as core
from run import peer_jobs
from tree import accuracy, compare, r2, synthetic

try:
    from sklearn import ensemble as peer
except ImportError:  # the peer is optional
    peer = None

N_TRAIN, N_TEST, N_FEATURES, N_TREES = 200_000, 50_000, 20, 100


def bench_rows(repeats):
    X_train, X_test, (c_train, c_test), (v_train, v_test) = synthetic(N_TRAIN, N_TEST, N_FEATURES)
    jobs = peer_jobs()
    # Forests take long: one timed run after the warm-up is enough to compare.
    repeats = min(repeats, 1)
    settings = {"n_estimators": N_TREES, "max_depth": 16, "random_state": 0}
    rows = compare(
        "RandomForestClassifier(max_depth=16)",
        core.RandomForestClassifier(**settings),
        peer.RandomForestClassifier(**settings, n_jobs=jobs) if peer else None,
        X_train, c_train, X_test, c_test, "accuracy", accuracy, repeats,
    )
    rows += compare(
        "RandomForestRegressor(max_depth=16)",
        core.RandomForestRegressor(**settings),
        peer.RandomForestRegressor(**settings, n_jobs=jobs) if peer else None,
        X_train, v_train, X_test, v_test, "r2", r2, repeats,
    )
    return rows
