"""The meta-estimators against scikit-learn's.

    python bench/run.py meta

IterativeImputer: 50,000 x 20 correlated columns with 10 % of the cells hidden;
both sides run ridge (alpha 1) re-estimation for 10 rounds in column order
without a stopping test; quality is the RMSE of the hidden cells.
MultiOutputRegressor: both wrap scikit-learn's Ridge, 100,000 x 20 to 16
outputs; quality is R² on 20,000 held-out rows.
"""

import numpy as np

import velmoran._core as core
from run import best_time, row

try:
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.impute import IterativeImputer as PeerImputer
    from sklearn.linear_model import Ridge as PeerRidge
    from sklearn.multioutput import MultiOutputRegressor as PeerMultiOutput
except ImportError:  # the peer is optional
    PeerImputer = PeerRidge = PeerMultiOutput = None


def hidden_cells(n=50_000, d=20, seed=0):
    rng = np.random.default_rng(seed)
    full = rng.normal(size=(n, 5)) @ rng.normal(size=(5, d)) + 0.3 * rng.normal(size=(n, d))
    mask = rng.random(size=full.shape) < 0.1
    holed = full.copy()
    holed[mask] = np.nan
    return full, holed, mask


def rmse(full, filled, mask):
    return float(np.sqrt(np.mean((filled[mask] - full[mask]) ** 2)))


def r2(Y, P):
    return float(np.mean(1.0 - ((Y - P) ** 2).sum(axis=0) / ((Y - Y.mean(axis=0)) ** 2).sum(axis=0)))


def imputer_rows(repeats):
    full, holed, mask = hidden_cells()
    ours_t, ours_out = best_time(lambda: core.IterativeImputer(max_iter=10).fit_transform(holed), repeats)
    peer_t = peer_q = None
    if PeerImputer is not None:
        peer = lambda: PeerImputer(PeerRidge(alpha=1.0), max_iter=10, tol=0, imputation_order="roman").fit_transform(holed)
        peer_t, peer_out = best_time(peer, repeats)
        peer_q = rmse(full, peer_out, mask)
    return [row("IterativeImputer(max_iter=10)", "50000x20", ours_t, peer_t, "rmse", rmse(full, ours_out, mask), peer_q)]


def multi_output_rows(repeats):
    if PeerRidge is None:
        return []
    rng = np.random.default_rng(1)
    X = rng.normal(size=(120_000, 20))
    Y = X @ rng.normal(size=(20, 16)) + rng.normal(size=(120_000, 16))
    X_train, X_test, Y_train, Y_test = X[:100_000], X[100_000:], Y[:100_000], Y[100_000:]

    def ours():
        model = core.MultiOutputRegressor(PeerRidge(alpha=1.0))
        model.fit(X_train, Y_train)
        return model.predict(X_test)

    def peer():
        model = PeerMultiOutput(PeerRidge(alpha=1.0))
        model.fit(X_train, Y_train)
        return model.predict(X_test)

    ours_t, ours_p = best_time(ours, repeats)
    peer_t, peer_p = best_time(peer, repeats)
    return [row("MultiOutputRegressor(Ridge)", "100000x20x16", ours_t, peer_t, "r2", r2(Y_test, ours_p), r2(Y_test, peer_p))]


def bench_rows(repeats):
    return imputer_rows(repeats) + multi_output_rows(repeats)
