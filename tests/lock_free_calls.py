"""Calls that run without the interpreter lock, for the borrow tests in
test_concurrency.py.

ADD AN ENTRY FOR EACH CLASS WHOSE fit OR predict RELEASES THE LOCK (the trees,
the forests, ...). The calls must take long enough (a tenth of a second or more)
for other threads to run into them.
"""

from dataclasses import dataclass
from typing import Callable


@dataclass(frozen=True)
class LockFreeCalls:
    name: str
    # A fitted object.
    make: Callable[[], object]
    # A call that changes the object (takes it exclusively), e.g. a fit on enough data.
    exclusive: Callable[[object], object]
    # A call that reads it (takes it shared), e.g. a predict on enough rows.
    shared: Callable[[object], object]


CALLS = []
