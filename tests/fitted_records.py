"""Fitted tree-family models kept as records: for every case, the digest of the
state bytes and the predictions on held-out rows. A faster or leaner fit must
give the same bits on every pool size, so the test compares a fresh fit with
what an earlier build wrote.

    python tests/fitted_records.py   # rewrites tests/data/fitted_records.npz

Rewrite it only when a change of the fitted models is intended."""

import hashlib
import pathlib
import sys

import numpy as np

RECORDS = pathlib.Path(__file__).parent / "data" / "fitted_records.npz"


def make_data():
    """Small data that reaches the missing-value, tied-value, constant-column and
    whole-number paths of the fits."""
    rng = np.random.default_rng(20261214)
    n, d = 1500, 7
    X = rng.normal(size=(n, d))
    X[:, 2] = rng.integers(0, 12, size=n)  # few distinct values
    X[:, 3] = np.round(X[:, 3], 1)  # many ties
    X[:, 5] = 4.0  # constant
    X[rng.random(n) < 0.08, 1] = np.nan
    X[rng.random(n) < 0.03, 4] = np.nan
    X = np.round(X * 256) / 256
    y = np.sin(2 * np.nan_to_num(X[:, 0])) + 0.3 * X[:, 2] - np.nan_to_num(X[:, 1]) ** 2 + 0.2 * rng.normal(size=n)
    y = np.round(y * 1024) / 1024
    binary = np.where(y > np.median(y), 3.0, -1.0)
    multi = np.digitize(y, np.quantile(y, [0.25, 0.5, 0.75])).astype(float) * 2.0
    codes = rng.integers(0, 9, size=(n, 4)).astype(float)  # whole numbers below the bin count
    y_codes = codes[:, 0] * 0.5 - codes[:, 1] + (codes[:, 2] > 4) + 0.1 * rng.normal(size=n)
    big = rng.normal(size=(40000, 6))
    big[rng.random(40000) < 0.05, 0] = np.nan
    big[:, 4] = rng.integers(0, 300, size=40000)  # more values than bins
    y_big = np.nan_to_num(big[:, 0]) * big[:, 1] + np.cos(big[:, 2]) + 0.01 * big[:, 4] + 0.1 * rng.normal(size=40000)
    # twin columns and mirrored rows: equal gains across columns and thresholds
    twins = np.round(rng.normal(size=(3000, 4)) * 2) / 2
    twins[:, 1] = twins[:, 0]
    twins = np.concatenate([twins, -twins])
    y_twins = np.round(np.abs(twins[:, 0]) + twins[:, 2] ** 2)
    return {"X": X, "X_finite": np.nan_to_num(X, nan=-3.0), "big": big, "y_big": y_big,
            "twins": twins, "y_twins": y_twins, "binary_twins": (y_twins > np.median(y_twins)).astype(float),
            "y_huge": y * 1e150, "y_offset": y + 1e7,
            "binary_big": (y_big > 1.0).astype(float), "y": y, "binary": binary, "multi": multi, "codes": codes, "y_codes": np.round(y_codes, 3)}


TRAIN = 0.8  # the share of rows fitted on; the rest are predicted

# (name, class, keywords, X key, y key)
CASES = [
    ("hgb_reg_depth3", "HistGradientBoostingRegressor", dict(n_estimators=40, max_depth=3), "X", "y"),
    ("hgb_reg_depth6_lr3", "HistGradientBoostingRegressor",
     dict(n_estimators=25, max_depth=6, learning_rate=0.3), "X", "y"),
    ("hgb_reg_unlimited", "HistGradientBoostingRegressor", dict(n_estimators=8), "X", "y"),
    ("hgb_reg_codes", "HistGradientBoostingRegressor", dict(n_estimators=20, max_depth=4), "codes", "y_codes"),
    ("hgb_clf_depth3", "HistGradientBoostingClassifier", dict(n_estimators=40, max_depth=3), "X", "binary"),
    ("hgb_clf_depth6", "HistGradientBoostingClassifier",
     dict(n_estimators=20, max_depth=6, learning_rate=0.2), "X", "binary"),
    ("hgb_clf_unlimited", "HistGradientBoostingClassifier", dict(n_estimators=6), "X", "binary"),
    ("hgb_reg_big", "HistGradientBoostingRegressor", dict(n_estimators=10, max_depth=6), "big", "y_big"),
    ("hgb_clf_big", "HistGradientBoostingClassifier", dict(n_estimators=10, max_depth=8), "big", "binary_big"),
    ("hgb_reg_twins", "HistGradientBoostingRegressor", dict(n_estimators=15, max_depth=5), "twins", "y_twins"),
    ("hgb_clf_twins", "HistGradientBoostingClassifier", dict(n_estimators=15, max_depth=5), "twins",
     "binary_twins"),
    ("hgb_reg_huge", "HistGradientBoostingRegressor", dict(n_estimators=10, max_depth=6), "X", "y_huge"),
    ("hgb_reg_offset", "HistGradientBoostingRegressor", dict(n_estimators=10, max_depth=6), "X", "y_offset"),
    ("tree_reg_big", "DecisionTreeRegressor", dict(max_depth=14), "big", "y_big"),
    ("forest_clf_big", "RandomForestClassifier", dict(n_estimators=8, max_depth=12, random_state=1), "big",
     "binary_big"),
    ("gb_reg_depth4", "GradientBoostingRegressor", dict(n_estimators=20, max_depth=4), "X", "y"),
    ("gb_clf_depth4", "GradientBoostingClassifier", dict(n_estimators=20, max_depth=4), "X", "binary"),
    ("tree_clf", "DecisionTreeClassifier", dict(random_state=3), "X", "multi"),
    ("tree_clf_depth12_features", "DecisionTreeClassifier", dict(max_depth=12, max_features=3, random_state=5),
     "X", "binary"),
    ("tree_reg", "DecisionTreeRegressor", dict(min_samples_leaf=3, random_state=1), "X", "y"),
    ("forest_clf", "RandomForestClassifier", dict(n_estimators=12, max_depth=10, random_state=7), "X", "multi"),
    ("forest_clf_no_bootstrap", "RandomForestClassifier",
     dict(n_estimators=6, max_features=2, bootstrap=False, random_state=2), "X", "binary"),
    ("forest_reg", "RandomForestRegressor", dict(n_estimators=12, min_samples_split=5, random_state=11), "X", "y"),
    ("isolation_forest", "IsolationForest", dict(n_estimators=25, random_state=4), "X_finite", None),
]


def _digest(array_or_bytes):
    data = array_or_bytes if isinstance(array_or_bytes, bytes) else np.ascontiguousarray(array_or_bytes).tobytes()
    return hashlib.sha256(data).hexdigest()


def fitted_outputs():
    """Case name -> {"state": digest, "predict": array, ...} from a fresh fit of every case."""
    import velmoran._core as core

    data = make_data()
    out = {}
    for name, cls, kwargs, x_key, y_key in CASES:
        X = data[x_key]
        train = int(len(X) * TRAIN)
        model = getattr(core, cls)(**kwargs)
        if y_key is None:
            model.fit(X[:train])
        else:
            model.fit(X[:train], data[y_key][:train])
        row = {"predict": np.asarray(model.predict(X[train:]), dtype=float),
               "predict_train": _digest(np.asarray(model.predict(X[:train]), dtype=float))}
        if hasattr(model, "predict_proba"):
            row["predict_proba"] = np.asarray(model.predict_proba(X[train:]))
        state = model.__getstate__()
        if isinstance(state, bytes):
            row["state"] = _digest(state)
        out[name] = row
    return out


def flatten(outputs):
    return {f"{case}/{key}": np.asarray(value) for case, row in outputs.items() for key, value in row.items()}


def write_records():
    RECORDS.parent.mkdir(exist_ok=True)
    np.savez_compressed(RECORDS, **flatten(fitted_outputs()))


if __name__ == "__main__":
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    write_records()
