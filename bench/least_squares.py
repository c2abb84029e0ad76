"""LinearRegression and Ridge against scikit-learn's on 1,000,000 x 50 rows.

    python bench/run.py least_squares

y = Xw + noise; fit and predict on C- and Fortran-ordered X, R² on 100,000
held-out rows. scikit-learn's Ridge uses its Cholesky solver, the same method as ours.
"""

import numpy as np

import velmoran._core as core
from run import best_time, row

try:
    from sklearn import linear_model as peer
except ImportError:  # the peer is optional
    peer = None

N_TRAIN, N_TEST, N_FEATURES = 1_000_000, 100_000, 50


def synthetic(seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N_TRAIN + N_TEST, N_FEATURES))
    y = X @ rng.normal(size=N_FEATURES) + 3.0 + rng.normal(size=len(X))
    return X[:N_TRAIN], X[N_TRAIN:], y[:N_TRAIN], y[N_TRAIN:]


def r2(y, predicted):
    return float(1.0 - np.sum((y - predicted) ** 2) / np.sum((y - y.mean()) ** 2))


def compare(name, ours, theirs, X_train, y_train, X_test, y_test, order, repeats):
    size = f"{len(X_train)}x{X_train.shape[1]}"
    ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats)
    ours_predict, predicted = best_time(lambda: ours.predict(X_test), repeats)
    ours_quality = r2(y_test, predicted)
    peer_fit = peer_predict = peer_quality = None
    if theirs is not None:
        peer_fit, _ = best_time(lambda: theirs.fit(X_train, y_train), repeats)
        peer_predict, theirs_predicted = best_time(lambda: theirs.predict(X_test), repeats)
        peer_quality = r2(y_test, theirs_predicted)
    return [
        row(f"{name}.fit ({order})", size, ours_fit, peer_fit, "r2", ours_quality, peer_quality),
        row(f"{name}.predict ({order})", f"{len(X_test)}x{X_test.shape[1]}", ours_predict, peer_predict, "r2",
            ours_quality, peer_quality),
    ]


def bench_rows(repeats):
    X_train, X_test, y_train, y_test = synthetic()
    rows = []
    for order in ("C", "F"):
        if order == "F":
            X_train, X_test = np.asfortranarray(X_train), np.asfortranarray(X_test)
        rows += compare("LinearRegression", core.LinearRegression(), peer.LinearRegression() if peer else None,
                        X_train, y_train, X_test, y_test, order, repeats)
        rows += compare("Ridge(alpha=1.0)", core.Ridge(alpha=1.0),
                        peer.Ridge(alpha=1.0, solver="cholesky") if peer else None,
                        X_train, y_train, X_test, y_test, order, repeats)
    return rows
