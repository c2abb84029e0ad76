"""Calls that run without the interpreter lock, for the borrow tests in
test_concurrency.py.

ADD AN ENTRY FOR EACH CLASS WHOSE fit OR predict RELEASES THE LOCK (the trees,
the forests, ...). The calls must take long enough (a tenth of a second or more)
for other threads to run into them.
"""

from dataclasses import dataclass
from typing import Callable, Optional


@dataclass(frozen=True)
class LockFreeCalls:
    name: str
    # A fitted object.
    make: Callable[[], object]
    # A call that changes the object (takes it exclusively), e.g. a fit on enough data.
    exclusive: Callable[[object], object]
    # A call that reads it (takes it shared), e.g. a predict on enough rows; None
    # for a class whose lock-free calls all take the object exclusively.
    shared: Optional[Callable[[object], object]]


CALLS = []


def _data(rows, cols=8, seed=0):
    import numpy as np

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols))
    return X, X[:, 0] + 0.5 * rng.normal(size=rows)


def _fitted(model, X, y=None):
    model.fit(X) if y is None else model.fit(X, y)
    return model


def _tree_calls():
    import velmoran._core as vm

    X, y = _data(60_000)
    return LockFreeCalls(
        "DecisionTreeRegressor",
        make=lambda: _fitted(vm.DecisionTreeRegressor(), X[:2000], y[:2000]),
        exclusive=lambda tree: tree.fit(X, y),
        shared=lambda tree: [tree.predict(X) for _ in range(20)],
    )


def _isolation_calls():
    import velmoran._core as vm

    X, _ = _data(50_000)
    return LockFreeCalls(
        "IsolationForest",
        make=lambda: _fitted(vm.IsolationForest(n_estimators=100, random_state=0), X[:1000]),
        exclusive=lambda forest: forest.fit(X),
        shared=lambda forest: forest.predict(X),
    )


def _forest_calls(name):
    import velmoran._core as vm

    X, y = _data(20_000, cols=10)
    labels = (y > 0).astype(float)
    X_predict, _ = _data(400_000, cols=10, seed=1)
    cls = getattr(vm, name)
    target = labels if name == "RandomForestClassifier" else y
    return LockFreeCalls(
        name,
        make=lambda: _fitted(cls(n_estimators=40, max_depth=12, random_state=0), X, target),
        exclusive=lambda forest: forest.fit(X, target),
        shared=lambda forest: forest.predict(X_predict),
    )


CALLS += [
    _tree_calls(),
    _forest_calls("RandomForestClassifier"),
    _forest_calls("RandomForestRegressor"),
    _isolation_calls(),
]


def _boosting_data(rows):
    import numpy as np

    rng = np.random.default_rng(0)
    X = rng.normal(size=(rows, 8))
    return X, X[:, 0] + X[:, 1] * X[:, 2], np.where(X[:, 3] > 0, 1.0, 0.0)


def _boosting(name, target, stages):
    import velmoran._core as vm

    def make():
        X, value, label = _boosting_data(2000)
        return _fitted(getattr(vm, name)(stages, 0.1, 6, 0), X, label if target == "label" else value)

    return make


def _boosting_calls(name, target):
    # The data is made up front, so the long call takes the object at once.
    X, value, label = _boosting_data(30_000)
    y = label if target == "label" else value
    rows = _boosting_data(600_000)[0]
    return LockFreeCalls(name, _boosting(name, target, 15), lambda m: m.fit(X, y), lambda m: m.predict(rows))


def _hist_boosting_calls(name, target):
    # Predictions rewrite the bin cache, so they take the object exclusively.
    rows = _boosting_data(1_000_000)[0]
    return LockFreeCalls(name, _boosting(name, target, 60), lambda m: m.predict(rows), None)


CALLS += [
    _boosting_calls("GradientBoostingClassifier", "label"),
    _boosting_calls("GradientBoostingRegressor", "value"),
    _hist_boosting_calls("HistGradientBoostingClassifier", "label"),
    _hist_boosting_calls("HistGradientBoostingRegressor", "value"),
]


def _local_outlier_factor_calls():
    import velmoran._core as vm

    X, _ = _data(6_000, cols=10)
    return LockFreeCalls(
        "LocalOutlierFactor",
        make=lambda: _fitted(vm.LocalOutlierFactor(n_neighbors=20), X[:500]),
        exclusive=lambda lof: lof.fit_predict(X),
        shared=None,
    )


CALLS += [_local_outlier_factor_calls()]
