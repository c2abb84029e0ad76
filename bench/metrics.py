"""Metric functions and pairwise distances against scikit-learn's.

    python bench/run.py metrics

The scores run on 10,000,000 labels in {0, 1} (or scores, probabilities and
regression values), where the two definitions agree; quality is the largest
absolute difference from the peer's value. scikit-learn computes the manhattan
and haversine distances on n_jobs threads, the same number as our pool.
"""

import numpy as np

import velmoran._core as core
from run import best_time, peer_jobs, row

try:
    from sklearn import metrics as peer
except ImportError:  # the peer is optional
    peer = None

N = 10_000_000
ROWS, COLS = 4_000, 64


def score_data(seed=0):
    rng = np.random.default_rng(seed)
    y_true = (rng.random(N) < 0.4).astype(float)
    flipped = rng.random(N) < 0.2
    y_pred = np.where(flipped, 1.0 - y_true, y_true)
    probability = np.clip(0.3 * y_true + 0.7 * rng.random(N), 0.0, 1.0)
    value = rng.normal(size=N)
    target = 2.0 + np.abs(rng.normal(size=N))
    return y_true, y_pred, probability, target, target + 0.3 * value


def compare(name, size, ours, theirs, repeats):
    ours_time, ours_value = best_time(ours, repeats)
    peer_time = difference = None
    if peer is not None:
        peer_time, peer_value = best_time(theirs, repeats)
        difference = float(np.max(np.abs(np.asarray(ours_value) - np.asarray(peer_value))))
    return row(name, size, ours_time, peer_time, "max |diff|", difference, 0.0 if peer else None)


def bench_rows(repeats):
    y_true, y_pred, probability, target, predicted = score_data()
    size = f"{N}"
    cases = [
        ("accuracy_score", lambda: core.accuracy_score(y_true, y_pred), lambda: peer.accuracy_score(y_true, y_pred)),
        ("f1_score(binary)", lambda: core.f1_score(y_true, y_pred), lambda: peer.f1_score(y_true, y_pred)),
        ("f1_score(macro)", lambda: core.f1_score(y_true, y_pred, "macro"),
         lambda: peer.f1_score(y_true, y_pred, average="macro")),
        ("roc_auc_score", lambda: core.roc_auc_score(y_true, probability),
         lambda: peer.roc_auc_score(y_true, probability)),
        ("log_loss", lambda: core.log_loss(y_true, probability), lambda: peer.log_loss(y_true, probability)),
        ("r2_score", lambda: core.r2_score(target, predicted), lambda: peer.r2_score(target, predicted)),
        ("mean_absolute_percentage_error", lambda: core.mean_absolute_percentage_error(target, predicted),
         lambda: peer.mean_absolute_percentage_error(target, predicted)),
    ]
    rows = [compare(name, size, ours, theirs, repeats) for name, ours, theirs in cases]

    rng = np.random.default_rng(1)
    x, y = rng.normal(size=(ROWS, COLS)), rng.normal(size=(ROWS, COLS))
    points = rng.uniform(-1.5, 1.5, size=(ROWS, 2)), rng.uniform(-1.5, 1.5, size=(ROWS, 2))
    for metric, (a, b) in (("cosine", (x, y)), ("manhattan", (x, y)), ("haversine", points)):
        rows.append(compare(
            f"pairwise_distances({metric})", f"{ROWS}x{ROWS}x{a.shape[1]}",
            lambda: core.pairwise_distances(a, b, metric),
            lambda: peer.pairwise_distances(a, b, metric=metric, n_jobs=peer_jobs()), repeats))
    return rows
