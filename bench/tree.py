"""Decision trees against scikit-learn's on the same synthetic data.

    python bench/run.py tree

scikit-learn grows a tree on one thread; ours sorts its columns on the worker
pool once per fit, so `--threads 1` gives the like-for-like comparison.
"""

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, row

try:
    from sklearn import tree as peer
except ImportError:  # the peer is optional
    peer = None

N_TRAIN, N_TEST, N_FEATURES = 100_000, 20_000, 20


def synthetic(n_train=N_TRAIN, n_test=N_TEST, n_features=N_FEATURES, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_train + n_test, n_features))
    signal = X[:, 0] + X[:, 1] * X[:, 2] + np.sin(3 * X[:, 3]) + 0.5 * (X[:, 4] > 0.5)
    noise = rng.normal(size=len(X)) * 0.5
    y_class = np.digitize(signal + noise, [-1.0, 0.0, 1.0]).astype(float)
    y_value = signal + noise
    split = n_train
    return X[:split], X[split:], (y_class[:split], y_class[split:]), (y_value[:split], y_value[split:])


def accuracy(y, predicted):
    return float(np.mean(y == predicted))


def r2(y, predicted):
    return float(1.0 - np.sum((y - predicted) ** 2) / np.sum((y - y.mean()) ** 2))


def compare(name, ours, theirs, X_train, y_train, X_test, y_test, metric, score, repeats, peer_dtype=np.float32,
            warm_up_fit=True, peer_X=None):
    """Rows for fit and predict; the peer gets X as `peer_dtype` (the float32 scikit-learn's trees convert to
    themselves, done once outside the timing), or X itself with None; `peer_X` = (train, test) gives it
    other values (NaN where ours gets an infinity it refuses). Fits that take minutes skip their warm-up
    run (`warm_up_fit=False`)."""
    size = f"{len(X_train)}x{X_train.shape[1]}"
    ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats, warm_up_fit)
    ours_predict, predicted = best_time(lambda: ours.predict(X_test), repeats)
    ours_quality = score(y_test, predicted)
    peer_fit = peer_predict = peer_quality = None
    if theirs is not None:
        peer_train, peer_test = peer_X or (X_train, X_test)
        if peer_dtype is not None:
            peer_train, peer_test = peer_train.astype(peer_dtype), peer_test.astype(peer_dtype)
        peer_fit, _ = best_time(lambda: theirs.fit(peer_train, y_train), repeats, warm_up_fit)
        peer_predict, theirs_predicted = best_time(lambda: theirs.predict(peer_test), repeats)
        peer_quality = score(y_test, theirs_predicted)
    return [
        row(f"{name}.fit", size, ours_fit, peer_fit, metric, ours_quality, peer_quality),
        row(f"{name}.predict", f"{len(X_test)}x{X_test.shape[1]}", ours_predict, peer_predict, metric, ours_quality, peer_quality),
    ]


def bench_rows(repeats):
    X_train, X_test, (c_train, c_test), (v_train, v_test) = synthetic()
    rows = []
    for depth in (None, 12):
        suffix = "" if depth is None else f"(max_depth={depth})"
        rows += compare(
            f"DecisionTreeClassifier{suffix}",
            core.DecisionTreeClassifier(max_depth=depth, random_state=0),
            peer.DecisionTreeClassifier(max_depth=depth, random_state=0) if peer else None,
            X_train, c_train, X_test, c_test, "accuracy", accuracy, repeats,
        )
        rows += compare(
            f"DecisionTreeRegressor{suffix}",
            core.DecisionTreeRegressor(max_depth=depth, random_state=0),
            peer.DecisionTreeRegressor(max_depth=depth, random_state=0) if peer else None,
            X_train, v_train, X_test, v_test, "r2", r2, repeats,
        )
    # Timestamps: a spread of minutes on top of 1.7e9 seconds, where sums of squared targets cancel.
    offset_train, offset_test = 60 * v_train + 1.7e9, 60 * v_test + 1.7e9
    rows += compare(
        "DecisionTreeRegressor(max_depth=12, y=60*y+1.7e9)",
        core.DecisionTreeRegressor(max_depth=12, random_state=0),
        peer.DecisionTreeRegressor(max_depth=12, random_state=0) if peer else None,
        X_train, offset_train, X_test, offset_test, "r2", r2, repeats,
    )
    return rows + wide_rows(repeats) + constant_rows(repeats)


# Few rows of many columns, ten drawn at each node: the cost of a tree follows the columns drawn.
WIDE_ROWS, WIDE_TEST, WIDE_COLUMNS = 200, 200, (5_000, 20_000, 80_000)


def wide_rows(repeats):
    rows = []
    for columns in WIDE_COLUMNS:
        X_train, X_test, (c_train, c_test), (v_train, v_test) = synthetic(WIDE_ROWS, WIDE_TEST, columns)
        for kind, y_train, y_test, metric, score in (("Classifier", c_train, c_test, "accuracy", accuracy),
                                                     ("Regressor", v_train, v_test, "r2", r2)):
            rows += compare(
                f"DecisionTree{kind}(max_features=10)",
                getattr(core, f"DecisionTree{kind}")(max_features=10, random_state=0),
                getattr(peer, f"DecisionTree{kind}")(max_features=10, random_state=0) if peer else None,
                X_train, y_train, X_test, y_test, metric, score, repeats,
            )
    return rows


def one_live_column(n_train=2_000, n_test=500, columns=100, seed=0):
    """All-zero columns beside one that carries the label: the drawn columns of a node are often all constant."""
    X = np.zeros((n_train + n_test, columns))
    X[:, 0] = np.random.default_rng(seed).normal(size=len(X))
    y = (X[:, 0] > 0).astype(float)
    return X[:n_train], X[n_train:], y[:n_train], y[n_train:]


def constant_rows(repeats):
    X_train, X_test, y_train, y_test = one_live_column()
    return compare(
        "DecisionTreeClassifier(max_features=1), 1 live column of 100",
        core.DecisionTreeClassifier(max_features=1, random_state=0),
        peer.DecisionTreeClassifier(max_features=1, random_state=0) if peer else None,
        X_train, y_train, X_test, y_test, "accuracy", accuracy, repeats,
    )


MEMORY_ROWS = 1_000_000


def memory_cases():
    def data(kind):
        X, _, (c, _), (v, _) = synthetic(MEMORY_ROWS, 0)
        return X, (c if kind == "Classifier" else v)

    return [
        memory_case(f"DecisionTree{kind}.fit", f"{MEMORY_ROWS}x{N_FEATURES}", lambda kind=kind: data(kind),
                    lambda kind=kind: getattr(core, f"DecisionTree{kind}")(random_state=0),
                    lambda kind=kind: peer and getattr(peer, f"DecisionTree{kind}")(random_state=0))
        for kind in ("Classifier", "Regressor")
    ]
