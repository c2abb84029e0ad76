"""The meta-estimators that drive estimator objects written in Python."""

import re

import numpy as np
import pytest

import velmoran._core as core


class Mean:
    """Predicts the mean of its targets shifted by `bias`; its score is minus the
    squared error, and `calls` records what it was asked to do."""

    def __init__(self, bias=0.0):
        self.bias = bias
        self.total = 0.0
        self.count = 0
        self.calls = []

    def set_params(self, params):
        self.calls.append(("set_params", params))
        for k, v in params.items():
            setattr(self, k, v)

    def partial_fit(self, X, y):
        self.calls.append(("partial_fit", X.shape[0]))
        self.total += float(y.sum())
        self.count += len(y)

    def fit(self, X, y):
        self.total, self.count = float(y.sum()), len(y)

    def predict(self, X):
        return np.full(X.shape[0], self.total / max(self.count, 1) + self.bias)

    def score(self, X, y):
        return -float(np.mean((self.predict(X) - y) ** 2)) if len(y) else 0.0


def _data(n=100, d=3):
    rng = np.random.default_rng(0)
    return rng.normal(size=(n, d)), np.ones(n)


# ---- SuccessiveHalvingSearchCV ----


def test_search_halves_prefixes_and_picks_the_best():
    X, y = _data()
    grid = [{"bias": float(b)} for b in (4, 3, 0.5, 2, 1, 5, 6, 7, 8)]
    search = core.SuccessiveHalvingSearchCV(Mean(), grid, min_resources=10, factor=3)
    search.fit(X, y)
    best = search.best_estimator_
    assert best is search.best_estimator_
    assert best.bias == 0.5
    # Stages on rows 0-9 and 0-29, then one more pass over all 100 rows.
    assert [c for c in best.calls if c[0] == "partial_fit"] == [("partial_fit", 10), ("partial_fit", 30), ("partial_fit", 100)]
    assert search.best_score_ == pytest.approx(-0.25)


@pytest.mark.parametrize(
    "biases, min_resources, factor, winner",
    [
        ([3.0], 10, 3, 3.0),  # one setting: no stage
        ([3.0, 0.0], 1000, 3, 3.0),  # more resources than rows: the first wins untrained
        ([2.0, 0.0, 1.0, 4.0, 5.0], 10, 3, 0.0),  # 5 div 3 keeps one
        ([1.0, -1.0], 10, 3, 1.0),  # equal scores keep the order
        ([2.0, 1.0, 3.0], 0, 2, 2.0),  # zero rows per stage (all tie) still ends
    ],
)
def test_search_stages(biases, min_resources, factor, winner):
    X, y = _data()
    search = core.SuccessiveHalvingSearchCV(Mean(), [{"bias": b} for b in biases], min_resources, factor)
    search.fit(X, y)
    assert search.best_estimator_.bias == winner


def test_search_before_fit_and_empty_grid():
    search = core.SuccessiveHalvingSearchCV(Mean(), [])
    assert search.best_estimator_ is None and search.best_score_ == -np.inf
    assert search.fit(*_data()) is None
    assert search.best_estimator_ is None and search.best_score_ == -np.inf


def test_search_passes_floats_in_dict_order_and_keeps_the_prototype():
    proto = Mean()
    grid = [{"b": 3, "a": True}]
    search = core.SuccessiveHalvingSearchCV(proto, grid)
    grid[0]["b"] = 7  # read at construction
    search.fit(*_data())
    params = search.best_estimator_.calls[0][1]
    assert list(params.items()) == [("b", 3.0), ("a", 1.0)] and type(params["b"]) is float
    assert proto.calls == []


class NanScore(Mean):
    def score(self, X, y):
        return float("nan") if self.bias == 0 else super().score(X, y)


def test_search_ranks_nan_scores_last():
    search = core.SuccessiveHalvingSearchCV(NanScore(), [{"bias": 0.0}, {"bias": 9.0}], factor=2)
    search.fit(*_data())
    assert search.best_estimator_.bias == 9.0


class Raises(Mean):
    def __init__(self, where, result=None):
        super().__init__()
        self.where, self.result = where, result

    def set_params(self, params):
        if self.where == "set_params":
            raise KeyError("nope")

    def partial_fit(self, X, y):
        if self.where == "partial_fit":
            raise ArithmeticError("bad rows")

    def score(self, X, y):
        if self.where == "score":
            return self.result
        return 0.0


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError


class RaisesUnprintable(Mean):
    def partial_fit(self, X, y):
        raise BadStr()


class NoCopy(Mean):
    def __deepcopy__(self, memo):
        raise TypeError("cannot copy")


@pytest.mark.parametrize(
    "estimator, message",
    [
        (Raises("partial_fit"), "Python error: ArithmeticError: bad rows"),
        (Raises("set_params"), "Python error: KeyError: 'nope'"),
        (Raises("score", "abc"), "Extraction error: ValueError: could not convert string to float: 'abc'"),
        (RaisesUnprintable(), "Python error: BadStr: <exception str() failed>"),
        (NoCopy(), "Failed to deepcopy estimator: TypeError: cannot copy"),
    ],
)
def test_search_callback_errors(estimator, message):
    search = core.SuccessiveHalvingSearchCV(estimator, [{"bias": 1.0}, {"bias": 2.0}])
    with pytest.raises(ValueError) as info:
        search.fit(*_data())
    assert str(info.value) == message
    assert search.best_estimator_ is None


def test_search_score_as_numeric_string():
    search = core.SuccessiveHalvingSearchCV(Raises("score", "1.5"), [{}])
    search.fit(*_data())
    assert search.best_score_ == 1.5


def test_search_failed_fit_keeps_the_previous_result():
    proto = Mean()
    search = core.SuccessiveHalvingSearchCV(proto, [{"bias": 1.0}])
    search.fit(*_data())
    best, score = search.best_estimator_, search.best_score_
    proto.partial_fit = None  # copies now fail to train
    with pytest.raises(ValueError, match="^Python error: TypeError"):
        search.fit(*_data())
    assert search.best_estimator_ is best and search.best_score_ == score


@pytest.mark.parametrize("factor", [0, 1])
def test_search_rejects_factors_below_two(factor):
    search = core.SuccessiveHalvingSearchCV(Mean(), [{}, {}], factor=factor)
    with pytest.raises(ValueError, match="factor must be at least 2"):
        search.fit(*_data())


def test_search_argument_errors():
    X, y = _data()
    with pytest.raises(ValueError, match="Sample count mismatch"):
        core.SuccessiveHalvingSearchCV(Mean(), [{}]).fit(X, y[:5])
    for grid in ("ab", [1], [{1: 2.0}], [{"a": "x"}], 3):
        with pytest.raises(TypeError):
            core.SuccessiveHalvingSearchCV(Mean(), grid)
    with pytest.raises(OverflowError):
        core.SuccessiveHalvingSearchCV(Mean(), [], factor=-1)
    with pytest.raises(TypeError, match="argument 'X'"):
        core.SuccessiveHalvingSearchCV(Mean(), [{}]).fit(X.astype(np.float32), y)


def test_search_is_borrowed_during_fit():
    seen = []

    class Peek(Mean):
        def partial_fit(self, X, y):
            try:
                search.best_score_
            except RuntimeError as e:
                seen.append(str(e))
            super().partial_fit(X, y)

    search = core.SuccessiveHalvingSearchCV(Peek(), [{}])
    search.fit(*_data())
    assert seen == ["Already mutably borrowed"]


# ---- MultiOutputRegressor ----


class Column:
    """Fits the mean of its column; `fail_on` names a mean that makes fit raise."""

    def __init__(self, fail_on=None, prediction=None):
        self.fail_on, self.prediction, self.mean = fail_on, prediction, None

    def fit(self, X, y):
        if self.fail_on is not None and y[0] == self.fail_on:
            raise ValueError("column refused")
        X[:] = 0.0  # its own copy: the next estimator still sees the data
        self.mean = float(y.mean())

    def predict(self, X):
        if self.prediction is not None:
            return self.prediction
        return np.full(X.shape[0], self.mean)


def _targets(n=6):
    return np.ones((n, 2)), np.column_stack([np.full(n, 1.0), np.full(n, 2.0), np.full(n, 3.0)])


def test_multi_output_fits_one_clone_per_column():
    proto = Column()
    model = core.MultiOutputRegressor(proto)
    X, Y = _targets()
    model.fit(X, Y[:, ::-1])  # strided targets
    held = model.estimators
    assert len(held) == 3 and len({id(e) for e in held}) == 3 and proto not in held
    assert proto.mean is None and np.all(X == 1.0)
    np.testing.assert_array_equal(model.predict(X), np.tile([3.0, 2.0, 1.0], (6, 1)))
    held[0].mean = 9.0  # the held objects themselves
    assert model.predict(X)[0, 0] == 9.0


def test_multi_output_failure_keeps_earlier_columns():
    model = core.MultiOutputRegressor(Column(fail_on=2.0))
    X, Y = _targets()
    with pytest.raises(ValueError, match="^Python error: ValueError: column refused$"):
        model.fit(X, Y)
    assert len(model.estimators) == 1
    assert model.predict(X).shape == (6, 1)


@pytest.mark.parametrize(
    "prediction, outcome",
    [
        (np.array([4.0]), np.full((6, 3), 4.0)),
        ([1.0] * 6, "Failed to extract"),
        (np.ones(6, dtype=np.float32), "Failed to extract"),
        (np.ones(4), "Prediction has 4 values for 6 rows"),
    ],
)
def test_multi_output_prediction_forms(prediction, outcome):
    model = core.MultiOutputRegressor(Column(prediction=prediction))
    X, Y = _targets()
    model.fit(X, Y)
    if isinstance(outcome, str):
        with pytest.raises(ValueError, match=outcome):
            model.predict(X)
    else:
        np.testing.assert_array_equal(model.predict(X), outcome)


def test_multi_output_unfitted_and_degenerate():
    X, Y = _targets()
    model = core.MultiOutputRegressor(Column())
    model.fit(X, Y[:, :0])
    assert model.estimators == []
    with pytest.raises(ValueError, match="^Python error: AttributeError: 'NoneType' object has no attribute 'fit'$"):
        core.MultiOutputRegressor().fit(X, Y)
    with pytest.raises(ValueError, match="^Failed to deepcopy estimator: TypeError: cannot copy$"):
        core.MultiOutputRegressor(NoCopy()).fit(X, Y)


# ---- TLearner ----


def _trial(n=40):
    rng = np.random.default_rng(3)
    x = rng.normal(size=(n, 2))
    treatment = np.tile([0.0, 1.0, -0.0, np.nan, 2.0, -1.0, 0.0, 0.0], n // 8)
    effect = np.where(treatment == 0.0, 0.0, 3.0 + x[:, 0])
    return x, treatment, 1.0 + 2.0 * x[:, 1] + effect


def test_t_learner_recovers_the_effect_and_round_trips():
    import pickle

    x, treatment, y = _trial()
    model = core.TLearner()
    model.fit(x[:, ::-1][:, ::-1], treatment, y)  # any strides
    probe = np.random.default_rng(4).normal(size=(5, 2))
    np.testing.assert_allclose(model.predict_cate(probe), 3.0 + probe[:, 0], atol=1e-9)
    state = model.__getstate__()
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict_cate(probe), model.predict_cate(probe))
    blank = core.TLearner()
    with pytest.raises(RuntimeError, match="^io error: unexpected end of file$"):
        blank.__setstate__(state[:-1])
    with pytest.raises(ValueError, match="^Model is not fitted yet$"):
        blank.predict_cate(probe)


def test_t_learner_identical_groups_give_zero():
    x = np.repeat(np.random.default_rng(5).normal(size=(10, 2)), 2, axis=0)
    y = x @ [1.0, -1.0]
    model = core.TLearner()
    model.fit(x, np.tile([0.0, 1.0], 10), y)
    np.testing.assert_allclose(model.predict_cate(x), 0.0, atol=1e-12)


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda x, t, y: (x, np.ones_like(t), y), "^Input array is empty$"),  # all treated
        (lambda x, t, y: (x, np.zeros_like(t), y), "^Input array is empty$"),  # all control: the treated fit fails
        (lambda x, t, y: (x, t[:-1], y), "^Sample count mismatch: x has 40 rows, treatment has 39 elements$"),
        (lambda x, t, y: (x, t, y[:-1]), "^Sample count mismatch: x has 40 rows, y has 39 elements$"),
        (lambda x, t, y: (x, t, np.where(t == 1.0, np.nan, y)), "^Input contains NaN or infinity values$"),
    ],
)
def test_t_learner_failed_fit_changes_nothing(change, message):
    x, treatment, y = _trial()
    model = core.TLearner()
    model.fit(x, treatment, y)
    before = model.__getstate__()
    with pytest.raises(ValueError, match=message):
        model.fit(*change(x * 2.0, treatment, y * 3.0))
    assert model.__getstate__() == before


# ---- IterativeImputer ----


def test_imputer_ridge_example_and_strides():
    X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]])
    expected = X.copy()
    expected[2, 1] = 98.0 / 17.0  # ridge with alpha 1, not the 6.0 of plain least squares
    np.testing.assert_allclose(core.IterativeImputer().fit_transform(X), expected, rtol=1e-12)
    np.testing.assert_allclose(core.IterativeImputer().fit_transform(np.asfortranarray(X)), expected, rtol=1e-12)
    start = X.copy()
    start[2, 1] = 14.0 / 3.0
    np.testing.assert_array_equal(core.IterativeImputer(max_iter=0).fit_transform(X), start)


def test_imputer_uses_fresh_values_within_a_round():
    rng = np.random.default_rng(6)
    X = rng.normal(size=(30, 3))
    X[:, 2] = X[:, 0] + X[:, 1]
    X[0, 0] = X[1, 2] = X[0, 2] = np.nan
    X[5, 1] = np.nan
    out = core.IterativeImputer(max_iter=1).fit_transform(X)
    assert not np.isnan(out).any()
    observed = ~np.isnan(X)
    np.testing.assert_array_equal(out[observed], X[observed])
    # Row 0's second-column features already hold the first column's new value.
    again = core.IterativeImputer(max_iter=1)
    np.testing.assert_array_equal(again.fit_transform(X), again.fit_transform(X))


@pytest.mark.parametrize(
    "X, expected",
    [
        (np.arange(6.0).reshape(3, 2), np.arange(6.0).reshape(3, 2)),
        (np.array([[1.0, np.nan], [2.0, np.nan]]), np.array([[1.0, 0.0], [2.0, 0.0]])),
        (np.zeros((0, 3)), np.zeros((0, 3))),
        (np.zeros((3, 0)), np.zeros((3, 0))),
    ],
)
def test_imputer_degenerate_inputs(X, expected):
    out = core.IterativeImputer().fit_transform(X)
    assert out.shape == expected.shape and out is not X
    np.testing.assert_array_equal(out, expected)


def test_imputer_errors():
    single = np.array([[1.0], [np.nan], [3.0]])
    with pytest.raises(ValueError, match="^Input array is empty$"):
        core.IterativeImputer().fit_transform(single)
    np.testing.assert_array_equal(core.IterativeImputer(max_iter=0).fit_transform(single), [[1.0], [2.0], [3.0]])
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        core.IterativeImputer().fit_transform(np.array([[1.0, np.nan], [np.inf, 1.0], [2.0, 3.0]]))
    with pytest.raises(OverflowError):
        core.IterativeImputer(max_iter=-1)
    with pytest.raises(TypeError, match="^argument 'X'"):
        core.IterativeImputer().fit_transform(np.zeros(3))


# ---- SurrogateOptimizer ----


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


# ---- Feature selection ----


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
        (_regression([3.0, 1.0, 2.0]), {"n_features_to_select": 0}, [1, 3, 2]),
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
        ({"n_features_to_select": 0, "direction": "backward"}, []),
    ],
)
def test_sequential_selector_stops(settings, kept):
    X, y = _regression([0.0, 3.0, 0.0, 0.0, 0.0, -2.0, 1.0, 0.0], rows=300, noise=0.5)
    X[:, 0] += 0.3 * y  # the best of the rest
    sfs = core.SequentialFeatureSelector(**settings)
    sfs.fit(X, y)
    assert sfs.support_ == [j in kept for j in range(8)]
    assert sfs.transform(X).shape == (300, len(kept))


X_BAD = np.arange(12.0).reshape(6, 2) ** 2


def _with(X, i, j, value):
    X = X.copy()
    X[i, j] = value
    return X


@pytest.mark.parametrize(
    "selector, message",
    [
        (core.RFE(n_features_to_select=1, step=0), "step must be at least 1"),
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


# ---- ParameterServer ----


def _classifier(seed, alpha=1e-4, classes=2, features=3):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(60, features))
    model = core.SGDClassifier(alpha=alpha, max_iter=5)
    model.fit(X, np.arange(60.0) % classes)
    return model


def test_server_averages_in_order():
    models = [_classifier(s, alpha=a) for s, a in ((1, 0.5), (2, 1e-4), (3, 1e-4))]
    merged = core.ParameterServer().aggregate(tuple(models))
    coef = ((models[0].coef_ + models[1].coef_) + models[2].coef_) / 3.0
    np.testing.assert_array_equal(merged.coef_, coef)
    np.testing.assert_array_equal(merged.intercept_, ((models[0].intercept_ + models[1].intercept_) + models[2].intercept_) / 3.0)
    assert merged.__getstate__()[:40] == models[0].__getstate__()[:40]  # the first model's settings
    probe = np.random.default_rng(4).normal(size=(5, 3))
    before = models[0].predict(probe)
    merged.fit(probe, np.arange(5.0) % 2)  # the result shares nothing
    np.testing.assert_array_equal(models[0].predict(probe), before)


def test_server_single_model_copies_it():
    model = _classifier(5)
    merged = core.ParameterServer().aggregate(models=[model])
    assert merged is not model and merged.__getstate__() == model.__getstate__()


@pytest.mark.parametrize(
    "models, error, message",
    [
        (lambda: [core.SGDClassifier(), _classifier(1)], ValueError, "^Models are not fitted$"),
        (lambda: [_classifier(1), core.SGDClassifier()], ValueError, "^Some models are not fitted$"),
        (lambda: [_classifier(1), _classifier(2, classes=3)], ValueError, "^Model shapes differ"),
        (lambda: [_classifier(1), _classifier(2, features=4)], ValueError, "^Model shapes differ"),
        (lambda: "ab", TypeError, "^argument 'models': a str"),
        (lambda: [_classifier(1), core.Ridge()], TypeError, "^argument 'models': 'Ridge' object is not an SGDClassifier$"),
        (lambda: 3, TypeError, "^argument 'models'"),
    ],
)
def test_server_errors(models, error, message):
    with pytest.raises(error, match=message):
        core.ParameterServer().aggregate(models())


def test_server_borrows_each_model():
    model = _classifier(1)

    class Sneaky:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i == 1:
                # The first model is borrowed for reading: a fit now is refused.
                with pytest.raises(RuntimeError, match="^Already borrowed$"):
                    model.fit(np.zeros((2, 3)), np.array([0.0, 1.0]))
                return model
            if i == 0:
                return model
            raise IndexError

    merged = core.ParameterServer().aggregate(Sneaky())
    np.testing.assert_array_equal(merged.coef_, model.coef_)
