"""RFE and SequentialFeatureSelector."""

import re

import numpy as np
import pytest

import velmoran._core as core


def _regression(coef, rows=200, seed=0, noise=0.05):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, len(coef)))
    return X, X @ np.array(coef, dtype=float) + noise * rng.normal(size=rows)


def test_rfe_ranks_by_standardised_coefficients():
    X, y = _regression([5.0, -1.0, 9.0, 0.5, -3.0, 7.0, 2.0, -8.0, 4.0, 6.0])
    # Column 3 in other units: its raw coefficient (500) would be the largest.
    X[:, 3] /= 1000.0
    rfe = core.RFE(n_features_to_select=5, step=2)
    rfe.fit(X[:, ::-1][:, ::-1], y)
    # Eliminated from least to most important: 0.5, -1 (10), 2, -3 (8), 4 (6).
    assert rfe.ranking_ == [1, 10, 1, 10, 8, 1, 8, 1, 6, 1]
    assert rfe.support_ == [r == 1 for r in rfe.ranking_] and type(rfe.support_[0]) is bool
    np.testing.assert_array_equal(rfe.transform(X), X[:, [0, 2, 5, 7, 9]])


def test_rfe_refits_on_every_pass():
    # Columns 0 and 1 matter only together (y holds a quarter of their
    # difference): once column 0 is gone, column 1 explains less than column 3.
    rng = np.random.default_rng(1)
    x0, e, x2, x3 = rng.normal(size=(4, 300))
    X = np.column_stack([x0, x0 + e, x2, x3])
    y = 0.25 * X[:, 0] - 0.25 * X[:, 1] + X[:, 2] + 0.3 * X[:, 3]
    rfe = core.RFE(n_features_to_select=1)
    rfe.fit(X, y)
    # The coefficients of the first pass alone would give [4, 2, 1, 3].
    assert rfe.ranking_ == [4, 3, 1, 2]


def _copies_and_constant():
    X, y = _regression([4.0, 0.0, 1.0])
    return np.column_stack([X[:, 0], X[:, 0], np.full(200, 7.0), X[:, 2], X[:, 1]]), y


@pytest.mark.parametrize(
    "data, settings, ranking",
    [
        (_regression([1.0, 2.0]), {}, [1, 1]),  # at or below the target: nothing goes
        ((np.ones((3, 3)) * [1.0, 2.0, 3.0], np.zeros(3)), {"n_features_to_select": 1}, [3, 2, 1]),  # ties: index order
        (_regression([3.0, 1.0, 2.0]), {"n_features_to_select": 1}, [1, 3, 2]),
        ((np.zeros((2, 0)), np.zeros(2)), {}, []),
        # The constant column goes first; the copies share their coefficient, so
        # both outlive the weaker column 3, and the first of them goes first.
        (_copies_and_constant(), {"n_features_to_select": 1}, [2, 1, 5, 3, 4]),
    ],
)
def test_rfe_rankings(data, settings, ranking):
    rfe = core.RFE(**settings)
    rfe.fit(*data)
    assert rfe.ranking_ == ranking


def _ridge_elimination(X, y, target, step):
    """Each pass: the least-squares fit on the standardised kept columns, with a ridge
    of 1e-6 times the mean variance where there are no more rows than columns."""
    rows = len(X)
    def scaled(v):
        deviation = v.std(axis=0)
        return np.where(deviation > 0, (v - v.mean(axis=0)) / np.where(deviation > 0, deviation, 1.0), 0.0)

    Z, yc = scaled(X), scaled(y)
    kept, ranking = list(range(X.shape[1])), [1] * X.shape[1]
    while len(kept) > target:
        A = Z[:, kept].T @ Z[:, kept] / rows
        if len(kept) >= rows:
            A += 1e-6 * (np.trace(A) / len(kept) if np.trace(A) > 0 else 1.0) * np.eye(len(kept))
        coef = np.linalg.solve(A, Z[:, kept].T @ yc / rows)
        for e in np.argsort(np.abs(coef), kind="stable")[: min(step, len(kept) - target)]:
            ranking[kept[e]] = len(kept)
        kept = [j for j in kept if ranking[j] == 1]
    return ranking


@pytest.mark.parametrize(
    "rows, cols, target, step", [(12, 40, 3, 1), (20, 20, 5, 3), (8, 60, 1, 7), (30, 45, 10, 2), (1, 4, 1, 1)]
)
def test_rfe_with_fewer_rows_than_columns(rows, cols, target, step):
    rng = np.random.default_rng(rows + cols)
    X = rng.normal(size=(rows, cols)) * rng.uniform(0.01, 100.0, size=cols) + rng.normal(size=cols) * 1e3
    X[:, 5 % cols] = 2.5  # constant: the first to go
    y = X[:, :3] @ rng.normal(size=3) + rng.normal(size=rows)
    rfe = core.RFE(n_features_to_select=target, step=step)
    rfe.fit(X, y)
    assert rfe.ranking_ == _ridge_elimination(X, y, target, step)


@pytest.mark.parametrize("direction", ["forward", "backward"])
def test_sequential_selector_picks_the_informative_columns(direction):
    X, y = _regression([0.0, 3.0, 0.0, 0.0, 0.0, -2.0, 1.0, 0.0], rows=300, noise=0.5)
    sfs = core.SequentialFeatureSelector(n_features_to_select=3, direction=direction)
    assert sfs.support_ is None
    sfs.fit(X, y)
    assert sfs.support_ == [j in (1, 5, 6) for j in range(8)] and type(sfs.support_[0]) is bool
    np.testing.assert_array_equal(sfs.transform(X), X[:, [1, 5, 6]])


@pytest.mark.parametrize(
    "settings, kept",
    [
        ({}, [1, 5, 6, 0]),  # half the columns
        ({"n_features_to_select": 7, "tol": 0.01}, [1, 5, 6]),  # a fourth column gains nearly nothing
        ({"n_features_to_select": 1, "tol": -0.01, "direction": "backward"}, [1, 5, 6]),  # nor does it lose much
        ({"n_features_to_select": 1, "cv": 2}, [1]),
        ({"n_features_to_select": 9}, list(range(8))),
        ({"n_features_to_select": 1, "direction": "backward"}, [1]),
        # No column gains 0.9 over none: the best single one is kept all the same.
        ({"tol": 0.9}, [1]),
    ],
)
def test_sequential_selector_stops(settings, kept):
    X, y = _regression([0.0, 3.0, 0.0, 0.0, 0.0, -2.0, 1.0, 0.0], rows=300, noise=0.5)
    X[:, 0] += 0.3 * y  # the best of the rest
    sfs = core.SequentialFeatureSelector(**settings)
    sfs.fit(X, y)
    assert sfs.support_ == [j in kept for j in range(8)]
    assert sfs.transform(X).shape == (300, len(kept))


def test_sequential_selector_keeps_the_only_column():
    X, y = _regression([2.0], rows=30)
    sfs = core.SequentialFeatureSelector()
    sfs.fit(X, y)
    assert sfs.support_ == [True] and sfs.transform(X).shape == (30, 1)


X_BAD = np.arange(12.0).reshape(6, 2) ** 2


def _with(X, i, j, value):
    X = X.copy()
    X[i, j] = value
    return X


# Keeping no column left nothing to transform.
@pytest.mark.parametrize("cls", [core.RFE, core.SequentialFeatureSelector])
def test_selectors_refuse_to_keep_no_column(cls):
    with pytest.raises(ValueError, match="^n_features_to_select must be at least 1, got 0$"):
        cls(n_features_to_select=0)


@pytest.mark.parametrize(
    "selector, message",
    [
        (core.RFE(n_features_to_select=1, step=0), "step must be at least 1, got 0"),
        (core.SequentialFeatureSelector(direction="Forward"),
         'direction must be "forward" or "backward", got "Forward"'),
        (core.SequentialFeatureSelector(cv=1), "cv must be at least 2, got 1"),
        (core.SequentialFeatureSelector(cv=7), "Cannot split 6 rows into 7 folds"),
        (core.SequentialFeatureSelector(cv=2**64 - 1), "Cannot split 6 rows into 18446744073709551615 folds"),
    ],
)
def test_selector_settings_refused_at_fit(selector, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        selector.fit(X_BAD, np.arange(6.0))
    assert selector.support_ is None


@pytest.mark.parametrize(
    "make", [lambda: core.RFE(n_features_to_select=1), lambda: core.SequentialFeatureSelector(cv=2)]
)
@pytest.mark.parametrize(
    "X, y, message",
    [
        (X_BAD, np.ones(5), "Sample count mismatch: X has 6 rows, y has 5 elements"),
        (X_BAD, np.ones(7), "Sample count mismatch: X has 6 rows, y has 7 elements"),
        (_with(X_BAD, 2, 1, np.nan), np.ones(6), "Input contains NaN or infinity values"),
        (_with(X_BAD, 0, 0, -np.inf), np.ones(6), "Input contains NaN or infinity values"),
        (X_BAD, np.array([1.0, 2.0, np.inf, 0.0, 1.0, 2.0]), "Input contains NaN or infinity values"),
        (np.ones((0, 3)), np.ones(0), None),
    ],
)
def test_selectors_refuse_data_they_cannot_fit(make, X, y, message):
    selector = make()
    selector.fit(X_BAD[:, :1], np.arange(6.0))  # nothing to select: no score needed
    before = (selector.support_, getattr(selector, "ranking_", None))
    if message is None:  # no rows: nothing to score
        message = "Input array is empty" if isinstance(selector, core.RFE) else "Cannot split 0 rows into 2 folds"
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        selector.fit(X, y)
    assert (selector.support_, getattr(selector, "ranking_", None)) == before
