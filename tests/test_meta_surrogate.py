"""SurrogateOptimizer: its uncertainty, suggestions, refits and restored points."""

import numpy as np
import pytest

import velmoran._core as core


def _observed():
    X = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 2.0], [3.0, 1.0]])
    return X, X @ [1.0, -0.5] + 1.0


def test_surrogate_uncertainty_and_suggestion():
    X, y = _observed()
    opt = core.SurrogateOptimizer(alpha=0.1, kappa=0.0)
    opt.fit(X, y)
    ridge = core.Ridge(alpha=0.1)
    ridge.fit(X, y)
    candidates = np.array([[0.0, 0.0], [3.0, 0.0], [5.0, 5.0]])
    mean, spread = opt.predict_with_uncertainty(candidates[:, ::1])
    np.testing.assert_array_equal(mean, ridge.predict(candidates))
    np.testing.assert_array_equal(opt.predict(candidates), mean)
    far = np.linalg.norm(X - [5.0, 5.0], axis=1)
    np.testing.assert_allclose(spread, [0.0, 1.0 / np.sqrt(13.0), far.min() / far.max()])
    assert opt.suggest_next(candidates) == int(np.argmax(mean))
    # Equal scores: the first wins.
    assert opt.suggest_next(np.array([[3.0, 0.0], [3.0, 0.0]])) == 0


def test_surrogate_reads_a_missing_value_as_the_training_mean():
    # Without NaN at fit, a NaN at predict used to be read as 0, far from a column around 50.
    X, y = _observed()
    X = X + [50.0, 0.0]
    opt = core.SurrogateOptimizer(alpha=0.1)
    opt.fit(X, y)
    mean_row = np.array([[X[:, 0].mean(), 1.0]])
    np.testing.assert_array_equal(opt.predict(np.array([[np.nan, 1.0]])), opt.predict(mean_row))


def test_surrogate_refit_replaces_observations_and_round_trips():
    import pickle

    X, y = _observed()
    opt = core.SurrogateOptimizer()
    opt.fit(X, y)
    opt.fit(X[:1] + 10.0, y[:1])  # one observation: 1 everywhere but on it
    _, spread = opt.predict_with_uncertainty(np.array([[10.0, 10.0], [0.0, 0.0], [10.0, 10.0 + 1e-13]]))
    np.testing.assert_array_equal(spread, [0.0, 1.0, 0.0])
    restored = pickle.loads(pickle.dumps(opt))
    probe = np.random.default_rng(1).normal(size=(5, 2))
    for a, b in zip(restored.predict_with_uncertainty(probe), opt.predict_with_uncertainty(probe)):
        np.testing.assert_array_equal(a, b)
    assert restored.suggest_next(probe) == opt.suggest_next(probe)
    state = opt.__getstate__()
    with pytest.raises(RuntimeError, match="^io error: unexpected end of file$"):
        restored.__setstate__(state[:-1])


def test_surrogate_on_more_columns_than_rows_predicts_the_ridge_answer():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(30, 200)) + 1.0
    y = X[:, :3].sum(axis=1) + rng.normal(size=30)
    opt = core.SurrogateOptimizer(alpha=0.5)
    opt.fit(X, y)
    Xc, yc = X - X.mean(axis=0), y - y.mean()
    coef = np.linalg.solve(Xc.T @ Xc + 0.5 * np.eye(200), Xc.T @ yc)
    probe = rng.normal(size=(6, 200))
    expected = y.mean() + (probe - X.mean(axis=0)) @ coef
    np.testing.assert_allclose(opt.predict(probe), expected, rtol=1e-8, atol=1e-8 * np.abs(expected).max())


def test_surrogate_nan_distances_are_skipped():
    X = np.array([[np.nan, 0.0], [1.0, 1.0], [2.0, 2.0]])
    opt = core.SurrogateOptimizer()
    opt.fit(X, np.array([1.0, 2.0, 3.0]))
    _, spread = opt.predict_with_uncertainty(np.array([[1.0, 1.0], [0.0, 0.0]]))
    np.testing.assert_allclose(spread, [0.0, 0.5])


def test_surrogate_errors():
    X, y = _observed()
    opt = core.SurrogateOptimizer()
    with pytest.raises(RuntimeError, match="^Input contains NaN or infinity values$"):
        opt.fit(X, np.full(4, np.nan))
    with pytest.raises(ValueError, match="^Array must be contiguous$"):
        opt.fit(np.zeros((2, 2)), np.zeros(4)[::2])
    opt.fit(X, y)
    with pytest.raises(ValueError, match="^X_candidates has no rows to choose from$"):
        opt.suggest_next(np.zeros((0, 2)))


def test_surrogate_restored_points_of_another_length():
    wide, narrow = core.SurrogateOptimizer(), core.SurrogateOptimizer()
    wide.fit(np.eye(3), np.arange(3.0))
    narrow.fit(np.eye(2), np.arange(2.0))
    # The wide model's ridge with the narrow model's observed points.
    mixed = core.SurrogateOptimizer()
    w, n = wide.__getstate__(), narrow.__getstate__()
    ridge_len_w = len(w) - (8 + 3 * (1 + 8 + 8 + 3 * 8)) - (8 + 3 * 8) - 8
    ridge_len_n = len(n) - (8 + 2 * (1 + 8 + 8 + 2 * 8)) - (8 + 2 * 8) - 8
    mixed.__setstate__(w[:ridge_len_w] + n[ridge_len_n:])
    with pytest.raises(ValueError, match="^Inconsistent model state$"):
        mixed.suggest_next(np.zeros((2, 3)))
    with pytest.raises(ValueError, match="^Inconsistent model state$"):
        mixed.predict_with_uncertainty(np.zeros((2, 3)))
