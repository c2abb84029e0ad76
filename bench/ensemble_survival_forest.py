"""SurvivalForest's curves against a Nelson-Aalen estimate computed here.

    python bench/run.py ensemble_survival_forest

Times in whole months, rounded down, so about one in eight is 0 (an event in the
first month); X gives no split, so every tree is one leaf over its bootstrap and
the mean curve should be the Nelson-Aalen curve of all rows. Quality is the
largest difference between the two at 0, 1, 3, 6 and 12 months. scikit-learn has
no survival forest: the peer's columns stay empty.
"""

import numpy as np

import velmoran._core as core
from run import best_time, row

QUERY = np.array([0.0, 1.0, 3.0, 6.0, 12.0])


def whole_months(n, seed=0):
    rng = np.random.default_rng(seed)
    death, censoring = rng.exponential(15.0, size=n), rng.exponential(25.0, size=n)
    return np.floor(np.minimum(death, censoring)), (death <= censoring).astype(np.float64)


def nelson_aalen_survival(times, events, query):
    grid, deaths = np.unique(times[events > 0.5], return_counts=True)
    at_risk = len(times) - np.searchsorted(np.sort(times), grid, side="left")
    H = np.concatenate([[0.0], np.cumsum(deaths / at_risk)])
    return np.exp(-H[np.searchsorted(grid, query, side="right")])


def bench_rows(repeats):
    n = 20_000
    times, events = whole_months(n)
    X = np.ones((n, 1))
    forest = core.SurvivalForest(n_estimators=100)
    ours_fit, _ = best_time(lambda: forest.fit(X, times, events), repeats)
    curve = forest.predict_survival_function(X[:1], QUERY)[0]
    gap = float(np.max(np.abs(curve - nelson_aalen_survival(times, events, QUERY))))
    return [row("SurvivalForest(100).fit (months, 12 % at 0)", f"{n}x1", ours_fit, None, "max |S - Nelson-Aalen|",
                gap, None)]
