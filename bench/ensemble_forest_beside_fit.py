"""A service's 1-row predicts while another thread retrains a large forest, ours against
scikit-learn's in the same setup: how long each predict waits (p50, p99, max), and what
the predicts cost the fit beside them.

One thread fits a 200-tree forest; the other predicts one row with a small fitted
forest, pausing 1 ms between requests, until the fit is done. Both sides use every
worker (scikit-learn with n_jobs set to the thread count, -1 for every CPU) and reads
X as float32, the type its trees convert X to, converted once outside the timing.
"""

import threading
import time

import numpy as np

import velmoran._core as core
from run import best_time, peer_jobs, row
from tree import synthetic

try:
    from sklearn import ensemble as peer
except ImportError:  # the peer is optional
    peer = None

N_FIT, N_FEATURES, FIT_TREES, SMALL_TREES = 200_000, 20, 200, 100
PAUSE = 0.001  # between two requests
NAME = f"RandomForestClassifier({FIT_TREES} trees).fit beside 1-row predicts"


def predicts_during_fit(big, small, X, y, one_row):
    """Fits `big` on a thread of its own while this one predicts `one_row` with `small`; returns the fit's
    seconds and every predict's seconds."""
    fit_seconds = []

    def fit():
        start = time.perf_counter()
        big.fit(X, y)
        fit_seconds.append(time.perf_counter() - start)

    fitting = threading.Thread(target=fit)
    fitting.start()
    waits = []
    while fitting.is_alive():
        start = time.perf_counter()
        small.predict(one_row)
        waits.append(time.perf_counter() - start)
        time.sleep(PAUSE)
    fitting.join()
    return fit_seconds[0], np.array(waits)


def side(make, X, y, one_row):
    """(1-row predict idle, p50, p99 and max beside the fit, the fit alone, the fit beside the predicts), in
    seconds, for the forests `make(n_estimators)` gives."""
    small = make(SMALL_TREES)
    small.fit(X[:2000], y[:2000])
    idle, _ = best_time(lambda: small.predict(one_row), 20)
    alone, _ = best_time(lambda: make(FIT_TREES).fit(X, y), 1, warm_up=False)
    loaded, waits = predicts_during_fit(make(FIT_TREES), small, X, y, one_row)
    return idle, *np.percentile(waits, [50, 99]), waits.max(), alone, loaded


def bench_rows(repeats):
    X, X_test, (y, _), _ = synthetic(N_FIT, 1, N_FEATURES)
    one_row = X_test[:1].copy()
    ours = side(lambda trees: core.RandomForestClassifier(n_estimators=trees, random_state=0), X, y, one_row)
    theirs = [None] * len(ours)
    if peer:
        theirs = side(lambda trees: peer.RandomForestClassifier(n_estimators=trees, random_state=0,
                                                                n_jobs=peer_jobs()),
                      X.astype(np.float32), y, one_row.astype(np.float32))
    predict = f"RandomForestClassifier({SMALL_TREES} trees).predict, 1 row"
    names = [f"{predict}, idle", f"{predict} beside a fit: p50", f"{predict} beside a fit: p99",
             f"{predict} beside a fit: max", f"RandomForestClassifier({FIT_TREES} trees).fit alone"]
    rows = [row(name, "1x20" if "predict" in name else f"{N_FIT}x{N_FEATURES}", o, t, "", None, None)
            for name, o, t in zip(names, ours, theirs)]
    # The quality columns: the fit's time beside the predicts over its time alone.
    rows.append(row(NAME, f"{N_FIT}x{N_FEATURES}", ours[-1], theirs[-1], "x alone", ours[-1] / ours[-2],
                    theirs[-1] / theirs[-2] if peer else None))
    return rows
