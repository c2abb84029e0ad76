"""Data the tree and forest tests share."""

import numpy as np


def wide_ragged_data(n, d, seed, infinities=False):
    """Values in thirds (ties) and 5 % NaN; with `infinities`, rows of them at both ends of some columns
    (the trees refuse infinity, the forests take it). Labels from the first three columns."""
    rng = np.random.default_rng(seed)
    X = np.round(rng.normal(size=(n, d)) * 3) / 3
    X[rng.random(size=X.shape) < 0.05] = np.nan
    if infinities:
        X[0, :7] = np.inf
        X[1, 3:9] = -np.inf
    finite = np.nan_to_num(X)
    with np.errstate(over="ignore"):
        return X, (finite[:, 0] + finite[:, 1] > 0).astype(float) + (finite[:, 2] > 1)
