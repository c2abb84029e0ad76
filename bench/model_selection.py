"""Stratified splitting against scikit-learn's on 10,000,000 labelled rows.

    python bench/run.py model_selection

Quality is the largest deviation of a class's share in a test part from its
share in all rows (over every fold for StratifiedKFold).
"""

import numpy as np

import velmoran._core as core
from run import best_time, row

try:
    from sklearn import model_selection as peer
except ImportError:  # the peer is optional
    peer = None

N = 10_000_000


def labelled_rows(seed=0):
    rng = np.random.default_rng(seed)
    y = rng.choice(4, size=N, p=[0.5, 0.3, 0.15, 0.05]).astype(np.int64)
    return np.arange(N, dtype=float), y


def share_deviation(y, test_parts):
    overall = np.bincount(y, minlength=4) / len(y)
    return max(float(np.max(np.abs(np.bincount(y[t], minlength=4) / len(t) - overall))) for t in test_parts)


def bench_rows(repeats):
    X, y = labelled_rows()
    rows = []

    def ours_split():
        return core.train_test_split(X, y, test_size=0.25, random_state=0, stratify=y)

    def peer_split():
        return peer.train_test_split(X, y, test_size=0.25, random_state=0, stratify=y)

    ours_time, ours_parts = best_time(ours_split, repeats)
    peer_time = peer_quality = None
    if peer is not None:
        peer_time, peer_parts = best_time(peer_split, repeats)
        peer_quality = share_deviation(y, [peer_parts[1].astype(np.int64)])
    rows.append(row("train_test_split(stratify)", f"{N}", ours_time, peer_time, "share dev",
                    share_deviation(y, [ours_parts[1].astype(np.int64)]), peer_quality))

    ours_time, ours_folds = best_time(lambda: core.StratifiedKFold(5).split(None, y), repeats)
    peer_time = peer_quality = None
    if peer is not None:
        peer_time, peer_folds = best_time(lambda: list(peer.StratifiedKFold(5).split(X, y)), repeats)
        peer_quality = share_deviation(y, [test for _, test in peer_folds])
    rows.append(row("StratifiedKFold(5).split", f"{N}", ours_time, peer_time, "share dev",
                    share_deviation(y, [test for _, test in ours_folds]), peer_quality))
    return rows
