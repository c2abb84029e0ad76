"""Lasso and AutoRegressive against scikit-learn.

    python bench/run.py --threads 1 linear_lasso_ar

Lasso(alpha=0.01) on 100,000 x 200 with 10 informative columns (the fit row's
quality is the count of non-zero coefficients, the predict row's R² on held-out
rows); scikit-learn's Lasso minimises the same objective (its alpha is per
sample too). AutoRegressive(20) on a 1,000,000-point series against
LinearRegression on the lag matrix built with NumPy (the building timed too);
quality is the largest coefficient difference from the peer's, on both rows.
Predictions take milliseconds, so they are timed over more repeats than fits.
"""

import numpy as np

import velmoran._core as core
from run import best_time, row
from tree import r2

try:
    from sklearn import linear_model
except ImportError:  # the peer is optional
    linear_model = None

PREDICT_REPEATS = 20


def lasso_rows(repeats):
    rng = np.random.default_rng(0)
    n_train, n_test, d = 100_000, 20_000, 200
    X = rng.normal(size=(n_train + n_test, d))
    w = np.zeros(d)
    w[rng.choice(d, 10, replace=False)] = rng.uniform(1.0, 3.0, 10) * rng.choice([-1.0, 1.0], 10)
    y = X @ w + 2.0 + rng.normal(size=len(X))
    X_train, X_test, y_train, y_test = X[:n_train], X[n_train:], y[:n_train], y[n_train:]
    ours = core.Lasso(alpha=0.01)
    ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats)
    ours_predict, predicted = best_time(lambda: ours.predict(X_test), max(repeats, PREDICT_REPEATS))
    quality = [int(np.count_nonzero(ours.coef_)), r2(y_test, predicted)]
    peer_fit = peer_predict = None
    peer_quality = [None, None]
    if linear_model:
        peer = linear_model.Lasso(alpha=0.01)
        peer_fit, _ = best_time(lambda: peer.fit(X_train, y_train), repeats)
        peer_predict, peer_predicted = best_time(lambda: peer.predict(X_test), max(repeats, PREDICT_REPEATS))
        peer_quality = [int(np.count_nonzero(peer.coef_)), r2(y_test, peer_predicted)]
    return [
        row("Lasso(alpha=0.01).fit", f"{n_train}x{d}", ours_fit, peer_fit, "nonzero", quality[0], peer_quality[0]),
        row("Lasso(alpha=0.01).predict", f"{n_test}x{d}", ours_predict, peer_predict, "r2", quality[1],
            peer_quality[1]),
    ]


def lag_matrix(y, lags):
    """The lag columns, most recent first, and the targets."""
    return np.column_stack([y[lags - k: len(y) - k] for k in range(1, lags + 1)]), y[lags:]


def auto_regressive_rows(repeats):
    lags, n, steps = 20, 1_000_000, 100_000
    noise = np.random.default_rng(2).normal(size=n + 60)
    y = np.convolve(noise, 0.6 ** np.arange(60), mode="valid")[:n]  # close to an AR(1) process with weight 0.6
    ours = core.AutoRegressive(lags)
    ours_fit, _ = best_time(lambda: ours.fit(y), repeats)
    ours_predict, _ = best_time(lambda: ours.predict(steps, y[-lags:]), repeats)
    peer_fit = difference = None
    if linear_model:
        peer = linear_model.LinearRegression()
        peer_fit, _ = best_time(lambda: peer.fit(*lag_matrix(y, lags)), repeats)
        difference = float(np.max(np.abs(np.r_[ours.intercept, ours.coef] - np.r_[peer.intercept_, peer.coef_])))
    return [
        row(f"AutoRegressive(lags={lags}).fit", f"{n}", ours_fit, peer_fit, "max|dcoef|", difference, difference),
        row(f"AutoRegressive(lags={lags}).predict", f"{steps} steps", ours_predict, None, "", None, None),
    ]


def bench_rows(repeats):
    return lasso_rows(repeats) + auto_regressive_rows(repeats)
