"""Calls that run without the interpreter lock, for the borrow tests in
test_concurrency.py.

ADD AN ENTRY FOR EACH CLASS WHOSE fit OR predict RELEASES THE LOCK (the trees,
the forests, ...). The calls must take long enough (a tenth of a second or more)
for other threads to run into them.
"""

from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

import velmoran._core as core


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


def _boosting_data(rows):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(rows, 8))
    return X, X[:, 0] + X[:, 1] * X[:, 2], np.where(X[:, 3] > 0, 1.0, 0.0)


def _boosting(cls, target, stages):
    def make():
        X, value, label = _boosting_data(2000)
        model = cls(stages, 0.1, 6, 0)
        model.fit(X, label if target == "label" else value)
        return model

    return make


def _boosting_calls(cls, target):
    # The data is made up front, so the long call takes the object at once.
    X, value, label = _boosting_data(30_000)
    y = label if target == "label" else value
    rows = _boosting_data(600_000)[0]
    return LockFreeCalls(cls.__name__, _boosting(cls, target, 15), lambda m: m.fit(X, y), lambda m: m.predict(rows))


def _hist_boosting_calls(cls, target):
    # Predictions rewrite the bin cache, so they take the object exclusively.
    rows = _boosting_data(1_000_000)[0]
    return LockFreeCalls(cls.__name__, _boosting(cls, target, 60), lambda m: m.predict(rows), None)


CALLS = [
    _boosting_calls(core.GradientBoostingClassifier, "label"),
    _boosting_calls(core.GradientBoostingRegressor, "value"),
    _hist_boosting_calls(core.HistGradientBoostingClassifier, "label"),
    _hist_boosting_calls(core.HistGradientBoostingRegressor, "value"),
]
