"""Random forests against scikit-learn's on the same synthetic data.

Both sides grow one tree per task on every worker (scikit-learn with n_jobs set to
the thread count, -1 for every CPU); our trees share one sorted view of X.
"""

import numpy as np

import velmoran._core as core
from run import memory_case, peer_jobs
from tree import WIDE_COLUMNS, WIDE_ROWS, WIDE_TEST, accuracy, compare, one_live_column, r2, synthetic

try:
    from sklearn import ensemble as peer
except ImportError:  # the peer is optional
    peer = None

N_TRAIN, N_TEST, N_FEATURES, N_TREES = 200_000, 50_000, 20, 100
# A target of times near 1.7e9 s spread over minutes, where float32 steps are 128 s apart.
# Few rows: the split search's sums of squared targets lose precision at this offset too,
# the more so the more rows a node holds.
OFFSET_TRAIN, OFFSET_TEST, OFFSET, SPREAD = 5_000, 1_250, 1.7e9, 600.0


def bench_rows(repeats):
    X_train, X_test, (c_train, c_test), (v_train, v_test) = synthetic(N_TRAIN, N_TEST, N_FEATURES)
    jobs = peer_jobs()
    # Forests take long: one timed fit, without a warm-up fit, is enough to compare.
    repeats = min(repeats, 1)
    settings = {"n_estimators": N_TREES, "max_depth": 16, "random_state": 0}
    rows = compare(
        "RandomForestClassifier(max_depth=16)",
        core.RandomForestClassifier(**settings),
        peer.RandomForestClassifier(**settings, n_jobs=jobs) if peer else None,
        X_train, c_train, X_test, c_test, "accuracy", accuracy, repeats, warm_up_fit=False,
    )
    rows += compare(
        "RandomForestRegressor(max_depth=16)",
        core.RandomForestRegressor(**settings),
        peer.RandomForestRegressor(**settings, n_jobs=jobs) if peer else None,
        X_train, v_train, X_test, v_test, "r2", r2, repeats, warm_up_fit=False,
    )
    X_train, X_test, _, (v_train, v_test) = synthetic(OFFSET_TRAIN, OFFSET_TEST, N_FEATURES)
    rows += compare(
        "RandomForestRegressor(max_depth=16), target 1.7e9 + minutes",
        core.RandomForestRegressor(**settings),
        peer.RandomForestRegressor(**settings, n_jobs=jobs) if peer else None,
        X_train, OFFSET + SPREAD * v_train, X_test, OFFSET + SPREAD * v_test, "r2", r2, repeats, warm_up_fit=False,
    )
    rows += wide_rows(repeats, jobs)
    return rows + infinite_rows(repeats, jobs) + constant_rows(repeats, jobs)


def constant_rows(repeats, jobs):
    """All-zero columns, as unused one-hot levels and dead sensors give: one live column of 100, and the
    20 columns of the synthetic data beside 380 zero ones."""
    rows = []
    X_train, X_test, y_train, y_test = one_live_column()
    cases = [("1 live column of 100", X_train, X_test, y_train, y_test)]
    X_train, X_test, (c_train, c_test), _ = synthetic(2_000, 1_000, N_FEATURES)
    cases.append(("20 columns and 380 zero ones", np.hstack([X_train, np.zeros((len(X_train), 380))]),
                  np.hstack([X_test, np.zeros((len(X_test), 380))]), c_train, c_test))
    settings = {"n_estimators": WIDE_TREES, "random_state": 0}
    for label, X_train, X_test, y_train, y_test in cases:
        rows += compare(
            f"RandomForestClassifier, {label}",
            core.RandomForestClassifier(**settings),
            peer.RandomForestClassifier(**settings, n_jobs=jobs) if peer else None,
            X_train, y_train, X_test, y_test, "accuracy", accuracy, repeats,
        )
    return rows


def infinite_rows(repeats, jobs):
    """Infinite cells, which scikit-learn refuses: it gets NaN in them, which is what our forests make of
    them. 400 rows of 6 columns with 5 % of the cells +inf; and a ratio column that divides by zero in 30 %
    of the rows of the upper half of the targets, 5,000 rows."""
    rows = []
    rng = np.random.default_rng(0)
    X_train, X_test, _, (v_train, v_test) = synthetic(400, 400, 6)
    cells_train, cells_test = rng.random(X_train.shape) < 0.05, rng.random(X_test.shape) < 0.05
    cases = [("5 % of cells +inf", np.where(cells_train, np.inf, X_train), np.where(cells_test, np.inf, X_test),
              v_train, v_test)]
    X_train, X_test, _, (v_train, v_test) = synthetic(4_000, 1_000, 6)

    def with_ratio(X, v):
        upper = v > np.median(v_train)
        divisor = np.where(upper & (rng.random(len(v)) < 0.3), 0.0, np.abs(rng.normal(size=len(v))) + 0.1)
        with np.errstate(divide="ignore"):
            return np.column_stack([X[:, :5], (X[:, 5] ** 2 + 0.1) / divisor])

    cases.append(("a ratio column dividing by 0", with_ratio(X_train, v_train), with_ratio(X_test, v_test),
                  v_train, v_test))
    settings = {"n_estimators": N_TREES, "random_state": 0}
    for label, X_train, X_test, v_train, v_test in cases:
        missing = (np.where(np.isinf(X_train), np.nan, X_train), np.where(np.isinf(X_test), np.nan, X_test))
        rows += compare(
            f"RandomForestRegressor, {label} (peer: NaN)",
            core.RandomForestRegressor(**settings),
            peer.RandomForestRegressor(**settings, n_jobs=jobs) if peer else None,
            X_train, v_train, X_test, v_test, "r2", r2, repeats, peer_X=missing,
        )
    return rows


# The trees' wide shapes, fifty trees a forest.
WIDE_TREES = 50


def wide_rows(repeats, jobs):
    rows = []
    for columns in WIDE_COLUMNS:
        X_train, X_test, (c_train, c_test), _ = synthetic(WIDE_ROWS, WIDE_TEST, columns)
        settings = {"n_estimators": WIDE_TREES, "max_features": 10, "random_state": 0}
        rows += compare(
            "RandomForestClassifier(max_features=10)",
            core.RandomForestClassifier(**settings),
            peer.RandomForestClassifier(**settings, n_jobs=jobs) if peer else None,
            X_train, c_train, X_test, c_test, "accuracy", accuracy, repeats,
        )
    return rows


MEMORY_ROWS, MEMORY_TREES, MEMORY_DEPTH = 1_000_000, 16, 14


def memory_cases():
    """The classifier forest at every thread count and at one: our trees share their sorted columns, so the
    memory should barely grow with the threads."""
    def data():
        X, _, (c, _), _ = synthetic(MEMORY_ROWS, 0, N_FEATURES)
        return X, c

    settings = {"n_estimators": MEMORY_TREES, "max_depth": MEMORY_DEPTH, "random_state": 0}
    name = f"RandomForestClassifier(max_depth={MEMORY_DEPTH}, {MEMORY_TREES} trees).fit"
    return [
        memory_case(name, f"{MEMORY_ROWS}x{N_FEATURES}", data, lambda: core.RandomForestClassifier(**settings),
                    lambda: peer and peer.RandomForestClassifier(**settings, n_jobs=peer_jobs()), threads)
        for threads in (None, 1)
    ]
