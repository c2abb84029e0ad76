"""LinearRegression and Ridge against scikit-learn's on 1,000,000 x 50 rows.

    python bench/run.py least_squares

y = Xw + noise; fit and predict on C- and Fortran-ordered X, R² on 100,000
held-out rows. scikit-learn's Ridge uses its Cholesky solver, the same method as ours.
"""

import numpy as np

import velmoran._core as core
from tree import compare, r2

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


def bench_rows(repeats):
    X_train, X_test, y_train, y_test = synthetic()
    rows = []
    for order in ("C", "F"):
        if order == "F":
            X_train, X_test = np.asfortranarray(X_train), np.asfortranarray(X_test)
        rows += compare(f"LinearRegression[{order}]", core.LinearRegression(),
                        peer.LinearRegression() if peer else None,
                        X_train, y_train, X_test, y_test, "r2", r2, repeats, peer_dtype=None)
        rows += compare(f"Ridge(alpha=1.0)[{order}]", core.Ridge(alpha=1.0),
                        peer.Ridge(alpha=1.0, solver="cholesky") if peer else None,
                        X_train, y_train, X_test, y_test, "r2", r2, repeats, peer_dtype=None)
    return rows
