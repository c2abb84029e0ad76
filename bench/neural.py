"""MLPClassifier against scikit-learn's.

    python bench/run.py --threads 1 neural

MLPClassifier([64]) trains 200 full-batch epochs at learning rate 0.5 on
50,000 x 20, against scikit-learn's logistic MLP with plain full-batch SGD and
its early stop disabled; quality is held-out accuracy.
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
        peer = neural_network.MLPClassifier(
            hidden_layer_sizes=(64,), activation="logistic", solver="sgd", batch_size=n_train,
            learning_rate_init=0.5, momentum=0, alpha=0, max_iter=200, shuffle=False,
            n_iter_no_change=201, tol=0.0,  # never stops early
        )
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # "maximum iterations reached"
            peer_fit, _ = best_time(lambda: peer.fit(X_train, y_train), repeats)
        peer_quality = accuracy(y_test, peer.predict(X_test))
    return [row("MLPClassifier([64], 200 epochs).fit", f"{n_train}x{d}", ours_fit, peer_fit, "accuracy",
                ours_quality, peer_quality)]


def bench_rows(repeats):
    return mlp_rows(min(repeats, 1))
