"""MLPClassifier against scikit-learn's.

    python bench/run.py --threads 1 neural

MLPClassifier([64]) trains 200 full-batch epochs at learning rate 0.5 on
50,000 x 20, against scikit-learn's logistic MLP with plain full-batch SGD and
its early stop disabled; quality is held-out accuracy. Deeper networks, three
and four hidden layers, train 1,000 such epochs on two interleaved half circles
(1,400 rows fitted, 600 held out), where starting weights that ignore the
layers' widths learn nothing.
"""

import warnings

import numpy as np

import velmoran._core as core
from run import best_time, row
from tree import accuracy

try:
    from sklearn import neural_network
except ImportError:  # the peer is optional
    neural_network = None


def peer_mlp(hidden, n_rows, epochs):
    """scikit-learn's MLP doing what ours does: logistic units, plain full-batch steps of 0.5, no penalty."""
    return neural_network.MLPClassifier(
        hidden_layer_sizes=hidden, activation="logistic", solver="sgd", batch_size=n_rows,
        learning_rate_init=0.5, momentum=0, alpha=0, max_iter=epochs, shuffle=False,
        n_iter_no_change=epochs + 1, tol=0.0,  # never stops early
    )


def moons(n, seed=1):
    """Two interleaved half circles with noise 0.25, standardised."""
    rng = np.random.default_rng(seed)
    y = rng.random(n) < 0.5
    angle = rng.uniform(0, np.pi, n)
    X = np.where(y[:, None], np.c_[1 - np.cos(angle), 0.5 - np.sin(angle)], np.c_[np.cos(angle), np.sin(angle)])
    X = X + rng.normal(scale=0.25, size=X.shape)
    return (X - X.mean(axis=0)) / X.std(axis=0), y.astype(float)


def deep_rows(repeats):
    X, y = moons(2000)
    X_train, X_test, y_train, y_test = X[:1400], X[1400:], y[:1400], y[1400:]
    rows = []
    for hidden in ([8, 8, 8], [16, 16, 16, 16]):
        ours = core.MLPClassifier(hidden, learning_rate=0.5, max_iter=1000)
        ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats)
        peer_fit = peer_quality = None
        if neural_network:
            peer = peer_mlp(tuple(hidden), len(X_train), 1000)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # "maximum iterations reached"
                peer_fit, _ = best_time(lambda: peer.fit(X_train, y_train), repeats)
            peer_quality = accuracy(y_test, peer.predict(X_test))
        rows.append(row(f"MLPClassifier({hidden}, 1000 epochs).fit (moons)", f"{len(X_train)}x2", ours_fit, peer_fit,
                        "accuracy", accuracy(y_test, ours.predict(X_test)), peer_quality))
    return rows


def mlp_rows(repeats):
    rng = np.random.default_rng(1)
    n_train, n_test, d = 50_000, 10_000, 20
    X = rng.normal(size=(n_train + n_test, d))
    signal = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + X[:, 3] - 0.5 * X[:, 4] ** 2
    y = (signal + 0.3 * rng.normal(size=len(X)) > 0).astype(float)
    X_train, X_test, y_train, y_test = X[:n_train], X[n_train:], y[:n_train], y[n_train:]
    ours = core.MLPClassifier([64], learning_rate=0.5, max_iter=200)
    ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats)
    ours_quality = accuracy(y_test, ours.predict(X_test))
    peer_fit = peer_quality = None
    if neural_network:
        peer = peer_mlp((64,), n_train, 200)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # "maximum iterations reached"
            peer_fit, _ = best_time(lambda: peer.fit(X_train, y_train), repeats)
        peer_quality = accuracy(y_test, peer.predict(X_test))
    return [row("MLPClassifier([64], 200 epochs).fit", f"{n_train}x{d}", ours_fit, peer_fit, "accuracy",
                ours_quality, peer_quality)]


def bench_rows(repeats):
    return mlp_rows(min(repeats, 1)) + deep_rows(min(repeats, 1))
