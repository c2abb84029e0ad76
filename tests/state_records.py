"""Every class that pickles, with what the state fuzzing and the thread tests need.

ADD EACH NEW PICKLABLE CLASS HERE (one `StateRecord`); test_fuzz_state.py fails
while a class with `__setstate__` on the module has no entry.
"""

from dataclasses import dataclass
from typing import Callable

import numpy as np

import velmoran._core as core


@dataclass(frozen=True)
class StateRecord:
    cls: type
    # A fresh object, as the constructor leaves it.
    default: Callable[[], object]
    # A fitted object; deterministic (seeded), so two fits compare equal.
    fitted: Callable[[], object]
    # Calls the object's methods the way users do (transform, predict,
    # compile, ...) and returns the results, for comparison between threads.
    # Properties need no listing: the fuzz test reads them all.
    use: Callable[[object], object]
    # InternalFault messages the class raises on purpose for a decoded state
    # that does not fit together. Keep this short: a fault is a bug otherwise.
    deliberate_faults: tuple[str, ...] = ()

    @property
    def name(self):
        return self.cls.__name__


def _rows(n_rows, n_cols, seed=0):
    return np.random.default_rng(seed).normal(size=(n_rows, n_cols))


def _standard_scaler_fitted():
    s = core.StandardScaler()
    s.fit(_rows(20, 3))
    return s


def _scaler_use(s):
    X = _rows(4, 3, seed=1)
    return s.transform(X), s.inverse_transform(X)


RECORDS = [
    StateRecord(core.StandardScaler, core.StandardScaler, _standard_scaler_fitted, _scaler_use),
]
