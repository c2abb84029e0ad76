"""LinearRegression and Ridge against scikit-learn's on 1,000,000 x 50 rows.

    python bench/run.py linear_least_squares

y = Xw + noise; fit and predict on C- and Fortran-ordered X, R² on 100,000
held-out rows. scikit-learn's Ridge uses its Cholesky solver, the same method as ours.
A prediction takes a few milliseconds, so it is timed over more repeats than a fit.
"""

import numpy as np

import velmoran._core as core
from run import best_time, row
from tree import r2

try:
    from sklearn import linear_model as peer
except ImportError:  # the peer is optional
    peer = None

N_TRAIN, N_TEST, N_FEATURES = 1_000_000, 100_000, 50
PREDICT_REPEATS = 20


def synthetic(seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N_TRAIN + N_TEST, N_FEATURES))
    y = X @ rng.normal(size=N_FEATURES) + 3.0 + rng.normal(size=len(X))
    return X[:N_TRAIN], X[N_TRAIN:], y[:N_TRAIN], y[N_TRAIN:]


def compare(name, ours, theirs, X_train, y_train, X_test, y_test, repeats):
    rows = []
    for side in (ours, theirs):
        if side is None:
            rows.append((None, None, None))
            continue
        fit_s, _ = best_time(lambda: side.fit(X_train, y_train), repeats)
        predict_s, predicted = best_time(lambda: side.predict(X_test), max(repeats, PREDICT_REPEATS))
        rows.append((fit_s, predict_s, r2(y_test, predicted)))
    (ours_fit, ours_predict, ours_q), (peer_fit, peer_predict, peer_q) = rows
    return [row(f"{name}.fit", f"{len(X_train)}x{N_FEATURES}", ours_fit, peer_fit, "r2", ours_q, peer_q),
            row(f"{name}.predict", f"{len(X_test)}x{N_FEATURES}", ours_predict, peer_predict, "r2", ours_q, peer_q)]


def bench_rows(repeats):
    X_train, X_test, y_train, y_test = synthetic()
    rows = []
    for order in ("C", "F"):
        if order == "F":
            X_train, X_test = np.asfortranarray(X_train), np.asfortranarray(X_test)
        rows += compare(f"LinearRegression[{order}]", core.LinearRegression(),
                        peer.LinearRegression() if peer else None, X_train, y_train, X_test, y_test, repeats)
        rows += compare(f"Ridge(alpha=1.0)[{order}]", core.Ridge(alpha=1.0),
                        peer.Ridge(alpha=1.0, solver="cholesky") if peer else None,
                        X_train, y_train, X_test, y_test, repeats)
    return rows
