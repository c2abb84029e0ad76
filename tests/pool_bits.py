"""Every class fitted and read on data past every block size of the core: a tall
fit of thousands of rows, and a wide one of more columns than rows. The results
are reduced to one digest per class and shape, for test_pool_bits.py, which
compares them across pool sizes and CPU sets in fresh processes.

    python tests/pool_bits.py [Class ...]   # prints the digests and each class's time
"""

import hashlib
import json
import struct
import sys
import time
from dataclasses import dataclass
from typing import Callable, Optional, Union

import numpy as np

from registry import ENTRIES, ENTRY, methods_reading_a_matrix

# Rows of a tall fit: past every row block of the core, the largest of which holds 4096.
TALL = 5000
# Rows and columns of a wide fit: past the width above which Gram matrices go by
# rows (512), with fewer rows than columns.
WIDE = (160, 600)
# Rows of X that every reading method is given.
READ_ROWS = 300


@dataclass(frozen=True)
class Sizes:
    """How a class is fitted here."""

    # Rows of the tall fit; a class whose fit grows with the square of the rows
    # takes fewer, still past the blocks its own loops are cut into.
    tall: int = TALL
    # Whether it is fitted on wide data too.
    wide: bool = True
    # An unfitted object; None: the entry's make.
    make: Optional[Callable[[], object]] = None
    # fit arguments of (rows, extra columns, seed); None: the entry's fit_args
    # grown to that many rows, its X with the extra columns of noise beside.
    fit_args: Optional[Callable[[int, int, int], tuple]] = None


def grown(entry, rows, extra_columns, seed):
    """The entry's fit arguments drawn again to `rows` rows: X's rows with a
    little noise so that few repeat, and `extra_columns` columns of noise beside;
    the per-row arrays and lists follow their rows."""
    args = list(entry.fit_args())
    n = len(args[0])
    rng = np.random.default_rng(seed)
    pick = rng.integers(0, n, rows)
    out = []
    for position, arg in enumerate(args):
        if isinstance(arg, np.ndarray) and arg.ndim >= 1 and len(arg) == n:
            arg = arg[pick]
            if position == 0 and arg.dtype == np.float64 and arg.ndim == 2:
                arg = arg + 0.01 * rng.normal(size=arg.shape)
                if extra_columns:
                    arg = np.hstack([arg, rng.normal(size=(rows, extra_columns))])
        elif isinstance(arg, list) and len(arg) == n:
            arg = [arg[i] for i in pick]
        out.append(arg)
    return tuple(out)


# Classes whose fit costs the square of the rows or more: past their own blocks
# (kernel rows of 1024 columns, row blocks of 1000 and 2048) at fewer rows.
_SQUARE_COST = {
    "SVC": 2500, "TSNE": 1100, "UMAP": 2500, "Isomap": 1500, "LocallyLinearEmbedding": 1200,
    "SpectralClustering": 1500, "AffinityPropagation": 1100, "MeanShift": 2500,
}

# By class name: how each class is fitted here, or why it is not.
SIZES: dict[str, Union[Sizes, str]] = {
    **{entry.name: Sizes() if entry.fit_args else "nothing is fitted: the object is built on what it is given"
       for entry in ENTRIES},
    **{name: Sizes(tall=rows) for name, rows in _SQUARE_COST.items()},
    # One fit per column added, each over every row, cross-validated.
    "SequentialFeatureSelector": Sizes(tall=1100, wide=False),
    **{name: "starts from the unseeded generator and has no seed setting: two fits on one thread differ"
       for name in ("MLPClassifier", "GaussianMixture", "PLSRegression", "CCA", "ALS")},
}


def _canonical(value, out):
    """Appends bytes that stand for `value`, equal exactly when the values are."""
    if isinstance(value, (bytes, bytearray)):
        out += b"b%d:" % len(value) + bytes(value)
    elif isinstance(value, np.ndarray) and value.dtype != object:
        data = np.ascontiguousarray(value).tobytes()
        out += f"a{value.dtype.str}{value.shape}:{len(data)}:".encode() + data
    elif isinstance(value, np.ndarray):
        out += f"o{value.shape}:".encode()
        for item in value.ravel():
            _canonical(item, out)
    elif isinstance(value, (float, np.floating)):
        out += b"f" + struct.pack("<d", float(value))
    elif value is None or isinstance(value, (bool, int, str, np.integer, np.bool_)):
        out += f"{type(value).__name__}:{value!r};".encode()
    elif isinstance(value, (list, tuple)):
        out += f"l{len(value)}:".encode()
        for item in value:
            _canonical(item, out)
    elif isinstance(value, dict):
        out += f"d{len(value)}:".encode()
        for key in sorted(value, key=repr):
            _canonical(key, out)
            _canonical(value[key], out)
    elif hasattr(value, "__getstate__"):
        out += f"{type(value).__name__}:".encode()
        _canonical(value.__getstate__(), out)
    else:
        out += type(value).__name__.encode()


def _attempt(call):
    try:
        return call()
    except (ValueError, TypeError, AttributeError, RuntimeError) as error:
        return f"{type(error).__name__}: {error}"


def readings(entry, model, X):
    """Everything a fitted object tells: its record, its fitted attributes, every
    method that reads a matrix given X, and the entry's own reads."""
    found = {}
    if entry.pickles:
        found["state"] = _attempt(model.__getstate__)
    for name in dir(model):
        if name.endswith("_") and not name.startswith("_"):
            found[name] = _attempt(lambda name=name: getattr(model, name))
    for method in methods_reading_a_matrix(entry):
        if not method.startswith("partial_fit"):
            found[method] = _attempt(lambda method=method: getattr(model, method)(X))
    found["use"] = _attempt(lambda: entry.use(model))
    return found


def digest(value):
    out = bytearray()
    _canonical(value, out)
    return hashlib.sha256(out).hexdigest()


def fit_and_read(name, rows, extra_columns, seed):
    entry, sizes = ENTRY[name], SIZES[name]
    args = (sizes.fit_args or (lambda r, e, s: grown(entry, r, e, s)))(rows, extra_columns, seed)
    model = sizes.make() if sizes.make else entry.make() if entry.make else entry.cls()
    try:
        getattr(model, entry.fit)(*args)
    except ValueError as error:  # refused on these data: the same refusal on every pool
        return f"fit refused: {error}"
    X = args[0][:READ_ROWS] if entry.fit_takes_X else args[0]
    return readings(entry, model, X)


def digests(names):
    """By "Class/tall" and "Class/wide": the digest of everything the class tells
    after a fit of that shape. Each class's time goes to stderr."""
    found = {}
    for name in names:
        sizes = SIZES[name]
        if isinstance(sizes, str):
            continue
        started = time.perf_counter()
        if sizes.tall:
            found[f"{name}/tall"] = digest(fit_and_read(name, sizes.tall, 0, 1))
        if sizes.wide:
            found[f"{name}/wide"] = digest(fit_and_read(name, WIDE[0], WIDE[1], 2))
        print(f"{name}: {time.perf_counter() - started:.2f} s", file=sys.stderr)
    return found


if __name__ == "__main__":
    print(json.dumps(digests(sys.argv[1:] or [entry.name for entry in ENTRIES])))
