"""SuccessiveHalvingSearchCV driving estimators written in Python."""

import numpy as np
import pytest

import velmoran._core as core
from python_estimators import Mean, NoCopy, StrictKeywords


def _data(n=100, d=3):
    rng = np.random.default_rng(0)
    return rng.normal(size=(n, d)), np.ones(n)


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
        ([3.0], 1000, 3, 3.0),  # one setting needs no stage, whatever the rows
        ([2.0, 0.0, 1.0, 4.0, 5.0], 10, 3, 0.0),  # 5 div 3 keeps one
        ([1.0, -1.0], 10, 3, 1.0),  # equal scores keep the order
        ([2.0, 1.0, 3.0], 1, 2, 1.0),  # one row in the first stage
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


class KeywordParams(Mean):
    """Takes its settings as keywords, as scikit-learn's estimators do."""

    def set_params(self, **params):
        self.calls.append(("set_params", params))
        for k, v in params.items():
            setattr(self, k, v)
        return self


class PositionalAndKeywords(Mean):
    def set_params(self, params=None, **more):
        self.calls.append(("set_params", params, more))


def test_search_passes_keywords_to_a_set_params_that_takes_only_keywords():
    # Called with one dict, such a set_params raised a TypeError at once.
    grid = [{"max_iter": 50, "alpha": 0.5, "bias": 1.0, "tol": -0.0, "big": 1e20, "inf": float("inf")}]
    search = core.SuccessiveHalvingSearchCV(KeywordParams(), grid)
    search.fit(*_data())
    params = search.best_estimator_.calls[0][1]
    assert list(params.items()) == [("max_iter", 50), ("alpha", 0.5), ("bias", 1), ("tol", 0), ("big", 10**20),
                                    ("inf", float("inf"))]
    assert [type(v) for v in params.values()] == [int, float, int, int, int, float]
    # A set_params that a positional argument could fill gets the one dict of floats.
    search = core.SuccessiveHalvingSearchCV(PositionalAndKeywords(), [{"max_iter": 50}])
    search.fit(*_data())
    assert search.best_estimator_.calls[0] == ("set_params", {"max_iter": 50.0}, {})


@pytest.mark.parametrize("flag", [True, False, np.True_, np.False_])
def test_search_passes_booleans_as_booleans_to_a_keyword_set_params(flag):
    # They arrived as 1 and 0, which such an estimator refuses for a bool setting.
    grid = [{"fit_intercept": flag, "max_iter": 5}, {"fit_intercept": not flag, "max_iter": 7, "bias": 0.5}]
    search = core.SuccessiveHalvingSearchCV(StrictKeywords(), grid, factor=2)
    search.fit(*_data())
    best = search.best_estimator_
    assert best.calls[0] == ("set_params", {"fit_intercept": bool(flag), "max_iter": 5})
    assert type(best.fit_intercept) is bool and type(best.max_iter) is int
    # A set_params taking one dict still gets floats, booleans included.
    search = core.SuccessiveHalvingSearchCV(Mean(), [{"fit_intercept": flag}])
    search.fit(*_data())
    assert search.best_estimator_.calls[0] == ("set_params", {"fit_intercept": float(flag)})


def test_search_refuses_a_text_grid_value():
    with pytest.raises(TypeError, match="^argument 'param_grid': expected a real number, got str$"):
        core.SuccessiveHalvingSearchCV(StrictKeywords(), [{"loss": "hinge"}])


def test_search_over_a_scikit_learn_estimator():
    linear_model = pytest.importorskip("sklearn.linear_model")
    rng = np.random.default_rng(0)
    y = np.repeat([0.0, 1.0, 2.0], 60)
    X = rng.normal(scale=4.0, size=(3, 4))[y.astype(int)] + rng.normal(size=(180, 4))
    order = rng.permutation(180)
    grid = [{"alpha": a, "max_iter": 20, "fit_intercept": a < 1} for a in (1e-4, 1e-2, 1.0)]
    search = core.SuccessiveHalvingSearchCV(linear_model.SGDClassifier(random_state=0), grid, min_resources=30)
    search.fit(X[order], y[order])
    best = search.best_estimator_
    assert best.max_iter == 20 and best.fit_intercept is True and best.classes_.tolist() == [0.0, 1.0, 2.0]
    assert search.best_score_ > 0.9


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


def test_search_refuses_a_misspelt_setting_of_this_modules_estimators():
    # The key was ignored, and every candidate ran with the same settings.
    X, y = _data()
    search = core.SuccessiveHalvingSearchCV(core.SGDClassifier(), [{"alpah": a} for a in (1e-4, 1e-2, 1.0)])
    with pytest.raises(ValueError, match="^Python error: ValueError: Invalid parameter 'alpah' for SGDClassifier: "):
        search.fit(X, (X[:, 0] > 0).astype(float))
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


def test_search_refuses_more_resources_than_rows():
    proto = Mean()
    search = core.SuccessiveHalvingSearchCV(proto, [{"bias": 3.0}, {"bias": 0.0}], min_resources=101)
    message = r"^min_resources \(101\) is more than the number of rows \(100\): no stage could compare the settings$"
    with pytest.raises(ValueError, match=message):
        search.fit(*_data())
    assert search.best_estimator_ is None and search.best_score_ == -np.inf and proto.calls == []
    search = core.SuccessiveHalvingSearchCV(Mean(), [{"bias": 3.0}, {"bias": 0.0}], min_resources=100)
    search.fit(*_data())  # exactly the rows: one stage
    assert search.best_estimator_.bias == 0.0


class Classes(Mean):
    def partial_fit(self, X, y, classes=None):
        self.calls.append(("partial_fit", X.shape[0], classes))


@pytest.mark.parametrize("grid, calls", [([{}], [(100, [0.0, 1.0, 2.0])]), ([{}, {}], [(10, [0.0, 1.0, 2.0]), (100, None)])])
def test_search_gives_every_label_on_the_first_partial_fit(grid, calls):
    X, _ = _data()
    y = np.tile([2.0, 1.0, 0.0, 0.0, 1.0], 20)  # the first 10 rows hold every label, later prefixes too
    y[50] = np.nan  # not a label
    search = core.SuccessiveHalvingSearchCV(Classes(), grid, factor=2)
    search.fit(X, y)
    assert [c[1:] for c in search.best_estimator_.calls if c[0] == "partial_fit"] == calls


def test_search_over_a_classifier_learns_every_class():
    rng = np.random.default_rng(0)
    centres = rng.normal(scale=4.0, size=(4, 5))
    y = np.repeat([3.0, 5.0, 7.0, 9.0], 60)
    X = centres[np.searchsorted([3.0, 5.0, 7.0, 9.0], y)] + rng.normal(size=(240, 5))
    order = rng.permutation(240)
    X, y = X[order], y[order]
    grid = [{"learning_rate": lr} for lr in (0.001, 0.01, 0.1)]
    search = core.SuccessiveHalvingSearchCV(core.SGDClassifier(), grid, min_resources=30, factor=3)
    search.fit(X[:160], y[:160])
    best = search.best_estimator_
    assert best.classes_ == [3.0, 5.0, 7.0, 9.0] and best.coef_.shape == (4, 5)
    assert best.score(X[160:], y[160:]) > 0.9


# A stage on no rows scored every setting alike; a factor below 2 keeps every setting.
@pytest.mark.parametrize(
    "name, value, message",
    [
        ("min_resources", 0, "min_resources must be at least 1, got 0"),
        ("factor", 0, "factor must be at least 2, got 0"),
        ("factor", 1, "factor must be at least 2, got 1"),
        ("factor", -1, "factor must be at least 2, got -1"),
    ],
)
def test_search_refuses_stages_that_cannot_halve(name, value, message):
    with pytest.raises(ValueError) as caught:
        core.SuccessiveHalvingSearchCV(Mean(), [{}, {}], **{name: value})
    assert str(caught.value) == message


def test_search_argument_errors():
    X, y = _data()
    with pytest.raises(ValueError, match="Sample count mismatch"):
        core.SuccessiveHalvingSearchCV(Mean(), [{}]).fit(X, y[:5])
    for grid in ("ab", [1], [{1: 2.0}], [{"a": "x"}], 3):
        with pytest.raises(TypeError):
            core.SuccessiveHalvingSearchCV(Mean(), grid)
    with pytest.raises(OverflowError):
        core.SuccessiveHalvingSearchCV(Mean(), [], factor=2**64)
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


def test_fit_without_an_estimator_says_one_is_needed():
    search = core.SuccessiveHalvingSearchCV(None, [{"bias": 1.0}], min_resources=10)
    with pytest.raises(ValueError, match="^SuccessiveHalvingSearchCV needs an estimator to fit, and estimator is None$"):
        search.fit(*_data())
    assert search.best_estimator_ is None
