"""LabelEncoder against scikit-learn's.

    python bench/run.py preprocessing

fit_float and fit_int on 1,000,000 and 10,000,000 labels drawn from 10, 1,000 and
1,000,000 distinct integers (as float64 or int64), and fit_float on 1,000,000 labels
drawn from 1,000,000 fractions in [0, 1), whose keys differ in all 64 bits. Quality is 1
when both sides find the same classes in the same order. scikit-learn's encoder runs on
one thread.
"""

import numpy as np

import velmoran._core as core
from run import best_time, row

try:
    from sklearn.preprocessing import LabelEncoder as PeerEncoder
except ImportError:  # the peer is optional
    PeerEncoder = None

SIZES = (1_000_000, 10_000_000)


def fit_row(kind, y, drawn_from, repeats):
    def ours():
        encoder = core.LabelEncoder()
        getattr(encoder, f"fit_{kind}")(y)
        return encoder

    # The fit alone: the classes come back as a Python list, read outside the timing.
    ours_time, encoder = best_time(ours, repeats)
    classes = getattr(encoder, f"get_classes_{kind}")()
    peer_time = same = None
    if PeerEncoder is not None:
        peer_time, peer_classes = best_time(lambda: PeerEncoder().fit(y).classes_, repeats)
        same = float(np.array_equal(np.array(classes), peer_classes))
    return row(f"LabelEncoder.fit_{kind} ({drawn_from})", f"{len(y)}", ours_time, peer_time, "same", same, same)


def bench_rows(repeats):
    rng = np.random.default_rng(0)
    rows = []
    for n, distinct in ((n, distinct) for n in SIZES for distinct in (10, 1_000, 1_000_000)):
        labels = rng.integers(0, distinct, n)
        for kind, y in (("float", labels.astype(np.float64)), ("int", labels)):
            rows.append(fit_row(kind, y, f"{distinct:,} distinct", repeats))
    fractions = rng.random(1_000_000)
    rows.append(fit_row("float", fractions[rng.integers(0, 1_000_000, 1_000_000)], "1,000,000 fractions", repeats))
    return rows
