"""Calls that run without the interpreter lock, for the borrow tests in
test_concurrency.py.

ADD AN ENTRY FOR EACH CLASS WHOSE fit OR predict RELEASES THE LOCK (the trees,
the forests, ...). The calls must take long enough (a tenth of a second or more)
for other threads to run into them.
"""

from dataclasses import dataclass
from typing import Callable

import numpy as np

import velmoran._core as core


@dataclass(frozen=True)
class LockFreeCalls:
    name: str
    # A fitted object.
    make: Callable[[], object]
    # A call that changes the object (takes it exclusively), e.g. a fit on enough data.
    exclusive: Callable[[object], object]
    # A call that reads it (takes it shared), e.g. a predict on enough rows.
    shared: Callable[[object], object]


def _data(rows, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, 10))
    return X, (X[:, 0] + X[:, 1] * X[:, 2] > 0).astype(float)


def _forest_calls(cls):
    X, y = _data(20_000)
    X_predict, _ = _data(400_000, seed=1)

    def make():
        forest = cls(n_estimators=40, max_depth=12, random_state=0)
        forest.fit(X, y)
        return forest

    return LockFreeCalls(cls.__name__, make, lambda f: f.fit(X, y), lambda f: f.predict(X_predict))


CALLS = [_forest_calls(core.RandomForestClassifier), _forest_calls(core.RandomForestRegressor)]
