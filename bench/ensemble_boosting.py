"""Histogram gradient boosting against scikit-learn's and LightGBM's on the same
synthetic data: 100 rounds of depth-6 trees. The plain GradientBoosting classes
are left out: their exact split search is what the histogram classes avoid.
"""

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, peer_jobs, row
from tree import accuracy, r2
from tree import synthetic as tree_synthetic

try:
    from sklearn import ensemble as sklearn_ensemble
except ImportError:  # the peers are optional
    sklearn_ensemble = None
try:
    import lightgbm
except ImportError:
    lightgbm = None

N_TRAIN, N_TEST, N_FEATURES = 500_000, 100_000, 28
ROUNDS, DEPTH, RATE = 100, 6, 0.1


def synthetic(seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N_TRAIN + N_TEST, N_FEATURES))
    signal = X[:, 0] + X[:, 1] * X[:, 2] + np.sin(3 * X[:, 3]) + 0.5 * (X[:, 4] > 0.5) - np.abs(X[:, 5])
    noise = rng.normal(size=len(X)) * 0.5
    y_value = signal + noise
    y_class = (signal + noise > np.median(signal)).astype(float)
    split = N_TRAIN
    return X[:split], X[split:], (y_class[:split], y_class[split:]), (y_value[:split], y_value[split:])


def peers(kind, rounds=ROUNDS):
    """(name, unfitted model) of every installed peer, set to the same rounds, depth and rate, and to the run's
    threads (LightGBM's default is every CPU, whatever the OpenMP setting)."""
    out = []
    if sklearn_ensemble is not None:
        cls = getattr(sklearn_ensemble, f"HistGradientBoosting{kind}")
        # leaf count and depth as wide as a depth-6 tree; no early stopping, no L2
        out.append(("scikit-learn", cls(max_iter=rounds, learning_rate=RATE, max_depth=DEPTH, max_leaf_nodes=2**DEPTH,
                                        min_samples_leaf=1, l2_regularization=0.0, early_stopping=False, random_state=0)))
    if lightgbm is not None:
        cls = getattr(lightgbm, f"LGBM{kind}")
        out.append(("LightGBM", cls(n_estimators=rounds, learning_rate=RATE, max_depth=DEPTH, num_leaves=2**DEPTH,
                                    min_child_samples=1, min_child_weight=0.0, reg_lambda=0.0, max_bin=255,
                                    verbose=-1, random_state=0, n_jobs=peer_jobs())))
    return out


def compare(kind, ours, X_train, y_train, X_test, y_test, metric, score, repeats):
    name = f"HistGradientBoosting{kind}"
    size, test_size = f"{len(X_train)}x{X_train.shape[1]}", f"{len(X_test)}x{X_test.shape[1]}"
    ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats)
    ours_predict, predicted = best_time(lambda: ours.predict(X_test), repeats)
    ours_quality = score(y_test, predicted)
    rows = []
    for peer_name, peer in peers(kind) or [("no peer", None)]:
        peer_fit = peer_predict = peer_quality = None
        if peer is not None:
            peer_fit, _ = best_time(lambda: peer.fit(X_train, y_train), repeats)
            peer_predict, theirs = best_time(lambda: peer.predict(X_test), repeats)
            peer_quality = score(y_test, theirs)
        rows.append(row(f"{name}.fit vs {peer_name}", size, ours_fit, peer_fit, metric, ours_quality, peer_quality))
        rows.append(row(f"{name}.predict vs {peer_name}", test_size, ours_predict, peer_predict, metric, ours_quality,
                        peer_quality))
    return rows


def bench_rows(repeats):
    X_train, X_test, (c_train, c_test), (v_train, v_test) = synthetic()
    # A fit takes seconds here: one timed run after the warm-up is enough.
    repeats = min(repeats, 1)
    rows = compare("Regressor", core.HistGradientBoostingRegressor(ROUNDS, RATE, DEPTH, 0),
                   X_train, v_train, X_test, v_test, "r2", r2, repeats)
    rows += compare("Classifier", core.HistGradientBoostingClassifier(ROUNDS, RATE, DEPTH, 0),
                    X_train, c_train, X_test, c_test, "accuracy", accuracy, repeats)
    return rows


MEMORY_ROWS, MEMORY_FEATURES, MEMORY_ROUNDS = 1_000_000, 20, 50


def memory_cases():
    def data():
        X, _, _, (v, _) = tree_synthetic(MEMORY_ROWS, 0, MEMORY_FEATURES)
        return X, v

    def sklearn_peer():
        return next((model for name, model in peers("Regressor", MEMORY_ROUNDS) if name == "scikit-learn"), None)

    return [memory_case(f"HistGradientBoostingRegressor({MEMORY_ROUNDS} rounds).fit", f"{MEMORY_ROWS}x{MEMORY_FEATURES}",
                        data, lambda: core.HistGradientBoostingRegressor(MEMORY_ROUNDS, RATE, DEPTH, 0), sklearn_peer)]
