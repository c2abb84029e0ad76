"""LinearRegression and Ridge against scikit-learn's on 1,000,000 x 50 rows.

    python bench/run.py linear_least_squares
    python bench/run.py --memory linear_least_squares

y = Xw + noise; fit and predict on C- and Fortran-ordered X, R² on 100,000
held-out rows. scikit-learn's Ridge uses its Cholesky solver, the same method as ours.
A prediction takes a few milliseconds, so it is timed over more repeats than a fit.

Wide data, fewer rows than columns (50 x 2,000 and 200 x 5,000, y from 10 of the
columns plus noise): the fits alone, R² on 1,000 held-out rows; scikit-learn's Ridge
picks its own solver (Cholesky on the rows' products there). Both least-squares
answers are the least-norm one on the centred data. --memory measures these fits.

Either side of the switch to the wide way: 1,499 and 1,501 rows of 1,500 columns,
LinearRegression and Ridge(alpha=0) against scikit-learn's LinearRegression.
A total beside its parts: 2,000 rows of nine gamma(2, 100) parts in units of 1,000
and their sum (the normal matrix singular), against scikit-learn's LinearRegression.

Columns far from zero: the 1,000,000 x 50 rows at 5.6e6 (normal equations of the
shifted columns). Nearly collinear columns, fitted from a QR factor of the rows:
100,000 x 3 columns [x1, x1 + 3e-6 e, x3] with y = x3 + e + noise, and 1,000,000 x 50
with the last column the first plus 1e-6 noise; R² on held-out rows of the same kind.
scikit-learn's LinearRegression solves by an SVD; its Ridge here by its Cholesky solver.
Wide rows whose singular values fall to 1e-7 of the largest (200 x 1,000 and
1,000 x 1,500): the coefficients' largest distance to lstsq's, relative.
"""

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, row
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


WIDE_SHAPES = [(50, 2_000), (200, 5_000)]
WIDE_TEST = 1_000


def wide_data(n, d, seed=5):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n + WIDE_TEST, d))
    y = X[:, :10] @ rng.normal(size=10) + 0.5 * rng.normal(size=n + WIDE_TEST)
    return X[:n], X[n:], y[:n], y[n:]


WIDE_MODELS = [
    ("LinearRegression", lambda: core.LinearRegression(), lambda: peer.LinearRegression() if peer else None),
    ("Ridge(alpha=1.0)", lambda: core.Ridge(alpha=1.0), lambda: peer.Ridge(alpha=1.0) if peer else None),
]


def wide_rows(repeats):
    rows = []
    for n, d in WIDE_SHAPES:
        X_train, X_test, y_train, y_test = wide_data(n, d)
        for name, ours, theirs in WIDE_MODELS:
            rows.append(fit_rows(f"{name}.fit wide", f"{n}x{d}", ours(), theirs(), X_train, y_train, X_test, y_test,
                                 repeats))
    return rows


SWITCH_SHAPES = [(1_499, 1_500), (1_501, 1_500)]
SWITCH_MODELS = [("LinearRegression", lambda: core.LinearRegression()),
                 ("Ridge(alpha=0)", lambda: core.Ridge(alpha=0.0))]


def fit_rows(name, size, ours, theirs, X_train, y_train, X_test, y_test, repeats):
    """One row: the fits alone, R² on the held-out rows."""
    times, quality = [], []
    for model in (ours, theirs):
        if model is None:
            times.append(None)
            quality.append(None)
            continue
        seconds, _ = best_time(lambda: model.fit(X_train, y_train), repeats)
        times.append(seconds)
        quality.append(r2(y_test, model.predict(X_test)))
    return row(name, size, times[0], times[1], "r2", quality[0], quality[1])


def switch_rows(repeats):
    rows = []
    for n, d in SWITCH_SHAPES:
        X_train, X_test, y_train, y_test = wide_data(n, d)
        for name, ours in SWITCH_MODELS:
            kind = "wide" if n < d + 1 else "tall"
            rows.append(fit_rows(f"{name}.fit {kind}", f"{n}x{d}", ours(), peer.LinearRegression() if peer else None,
                                 X_train, y_train, X_test, y_test, repeats))
    return rows


def parts_and_total(n=2_000, unit=1_000.0, seed=1):
    rng = np.random.default_rng(seed)
    parts = rng.gamma(2.0, 100.0, size=(n, 9))
    y = parts @ rng.normal(size=9) + rng.normal(scale=50.0, size=n)
    X = np.c_[parts, parts.sum(axis=1)] * (unit / 100.0)
    return X[: n // 2], X[n // 2 :], y[: n // 2], y[n // 2 :]


def collinear_rows(repeats):
    X_train, X_test, y_train, y_test = parts_and_total()
    return [fit_rows("LinearRegression.fit collinear", f"{len(X_train)}x{X_train.shape[1]}", core.LinearRegression(),
                     peer.LinearRegression() if peer else None, X_train, y_train, X_test, y_test, repeats)]


def near_collinear(n, n_test=100_000, seed=2):
    rng = np.random.default_rng(seed)
    x1, e, x3 = rng.normal(size=(3, n + n_test))
    X, y = np.c_[x1, x1 + 3e-6 * e, x3], x3 + e + 0.1 * rng.normal(size=n + n_test)
    return X[:n], X[n:], y[:n], y[n:]


def near_twin(n=1_000_000, d=50, n_test=100_000, seed=3):
    rng = np.random.default_rng(seed)
    B = rng.normal(size=(n + n_test, d - 1))
    X = np.c_[B, B[:, 0] + 1e-6 * rng.normal(size=n + n_test)]
    y = B @ rng.normal(size=d - 1) + 3e5 * (X[:, -1] - X[:, 0]) + rng.normal(size=n + n_test)
    return X[:n], X[n:], y[:n], y[n:]


def hard_rows(repeats):
    """Columns far from zero, and nearly collinear columns."""
    X_train, X_test, y_train, y_test = synthetic()
    rows = [fit_rows("LinearRegression.fit offset 5.6e6", f"{len(X_train)}x{N_FEATURES}", core.LinearRegression(),
                     peer.LinearRegression() if peer else None, X_train + 5.6e6, y_train, X_test + 5.6e6, y_test,
                     repeats)]
    del X_train, X_test
    X_train, X_test, y_train, y_test = near_collinear(100_000)
    size = f"{len(X_train)}x3"
    rows.append(fit_rows("LinearRegression.fit near-collinear", size, core.LinearRegression(),
                         peer.LinearRegression() if peer else None, X_train, y_train, X_test, y_test, repeats))
    rows.append(fit_rows("Ridge(alpha=1e-9).fit near-collinear", size, core.Ridge(alpha=1e-9),
                         peer.Ridge(alpha=1e-9) if peer else None, X_train, y_train, X_test, y_test, repeats))
    X_train, X_test, y_train, y_test = near_twin()
    rows.append(fit_rows("LinearRegression.fit near-collinear", f"{len(X_train)}x{X_train.shape[1]}",
                         core.LinearRegression(), peer.LinearRegression() if peer else None, X_train, y_train, X_test,
                         y_test, repeats))
    return rows


def wide_graded(n, d, smallest=1e-7, seed=0):
    """Rows whose singular values fall evenly (in log) from 1 to `smallest`, at 1.0."""
    rng = np.random.default_rng(seed)
    U, _ = np.linalg.qr(rng.normal(size=(n, n)))
    V, _ = np.linalg.qr(rng.normal(size=(d, n)))
    return U @ np.diag(np.logspace(0, np.log10(smallest), n)) @ V.T + 1.0, rng.normal(size=n)


def wide_graded_rows(repeats):
    """Wide rows down to 1e-7: the coefficients' distance to lstsq's on the centred rows."""
    rows = []
    for n, d in ((200, 1_000), (1_000, 1_500)):
        X, y = wide_graded(n, d)
        Xc = X - X.mean(axis=0)
        exact = np.linalg.lstsq(Xc - Xc.mean(axis=0), y - y.mean(), rcond=1e-10)[0]
        times, errors = [], []
        for model in (core.LinearRegression(), peer.LinearRegression() if peer else None):
            if model is None:
                times.append(None)
                errors.append(None)
                continue
            times.append(best_time(lambda: model.fit(X, y), repeats)[0])
            errors.append(float(np.abs(model.coef_ - exact).max() / np.abs(exact).max()))
        rows.append(row("LinearRegression.fit wide near-collinear", f"{n}x{d}", times[0], times[1], "coef err",
                        errors[0], errors[1]))
    return rows


def memory_cases():
    """The wide fits, each in its own process."""
    cases = []
    for n, d in WIDE_SHAPES:
        for name, ours, theirs in WIDE_MODELS:
            data = lambda n=n, d=d: wide_data(n, d)[::2]  # X_train, y_train
            score = lambda model, n=n, d=d: r2(wide_data(n, d)[3], model.predict(wide_data(n, d)[1]))
            cases.append(memory_case(f"{name}.fit wide", f"{n}x{d}", data, ours, theirs, metric="r2", score=score))
    return cases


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
    return (rows + wide_rows(repeats) + switch_rows(repeats) + collinear_rows(repeats) + hard_rows(repeats) +
            wide_graded_rows(repeats))
