"""IsolationForest against scikit-learn's IsolationForest: same data, same tree
count and sub-sample size, both on one thread. Prints size, our time, peer time,
their ratio (ours / peer, below 1 is faster) and the share of planted outliers
each labels -1.

    python bench/isolation_forest.py [rows] [columns]
"""
import sys
import time

import numpy as np
from sklearn.ensemble import IsolationForest as PeerIsolationForest

import velmoran._core as vm

REPEATS = 3


def make_data(rows, cols, seed=0):
    gen = np.random.default_rng(seed)
    X = gen.normal(size=(rows, cols))
    outliers = gen.choice(rows, size=rows // 100, replace=False)
    X[outliers] = gen.uniform(-6, 6, size=(len(outliers), cols))
    truth = np.zeros(rows, dtype=bool)
    truth[outliers] = True
    return X, truth


def best_time(work):
    work()  # warm-up
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def run(rows=100_000, cols=20):
    X, truth = make_data(rows, cols)
    ours = vm.IsolationForest(n_estimators=100, contamination=0.1, random_state=0)
    peer = PeerIsolationForest(n_estimators=100, max_samples=256, contamination=0.1, random_state=0, n_jobs=1)
    results = []
    for step, our_work, peer_work in [
        ("fit", lambda: ours.fit(X), lambda: peer.fit(X)),
        ("predict", lambda: ours.predict(X), lambda: peer.predict(X)),
    ]:
        results.append((step, best_time(our_work), best_time(peer_work)))
    caught = lambda labels: float(np.mean(labels[truth] == -1))
    return results, caught(ours.predict(X)), caught(peer.predict(X))


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    cols = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    results, our_recall, peer_recall = run(rows, cols)
    print(f"{'IsolationForest':<24}{'size':>14}{'ours (s)':>11}{'peer (s)':>11}{'ratio':>8}")
    for step, our_time, peer_time in results:
        print(f"{step:<24}{f'{rows}x{cols}':>14}{our_time:>11.4f}{peer_time:>11.4f}{our_time / peer_time:>8.3f}")
    print(f"outliers caught: ours {our_recall:.3f}, peer {peer_recall:.3f}")


if __name__ == "__main__":
    main()
