"""MultiOutputRegressor: one clone of an estimator written in Python per target column."""

import numpy as np
import pytest

import velmoran._core as core
from python_estimators import NoCopy


class Column:
    """Fits the mean of its column; `fail_on` names a mean that makes fit raise.
    Keeps the X that fit and predict were given."""

    def __init__(self, fail_on=None, prediction=None):
        self.fail_on, self.prediction, self.mean = fail_on, prediction, None
        self.fit_X = self.predict_X = None

    def fit(self, X, y):
        if self.fail_on is not None and y[0] == self.fail_on:
            raise ValueError("column refused")
        self.fit_X = X
        self.mean = float(y.mean())

    def predict(self, X):
        self.predict_X = X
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


@pytest.mark.parametrize("layout", ["C", "F", "every other row"])
def test_multi_output_estimators_share_one_read_only_X(layout):
    """Row-major rows reach every estimator without a copy, other layouts as one
    row-major copy; read-only either way, so no estimator changes what the next sees."""
    rows = np.arange(24.0).reshape(12, 2)
    X = {"C": rows, "F": np.asfortranarray(rows), "every other row": rows[::2]}[layout]
    model = core.MultiOutputRegressor(Column())
    model.fit(X, np.ones((X.shape[0], 3)))
    model.predict(X)
    for given in [e.fit_X for e in model.estimators] + [e.predict_X for e in model.estimators]:
        assert type(given) is np.ndarray and given.flags.c_contiguous and not given.flags.writeable
        np.testing.assert_array_equal(given, X)
        assert np.shares_memory(given, X) == (layout == "C")
        with pytest.raises(ValueError, match="read-only"):
            given[0, 0] = -1.0
    assert np.shares_memory(model.estimators[0].fit_X, model.estimators[2].fit_X)


def test_multi_output_failed_fit_changes_nothing():
    """A column that fails ends the fit with the estimator's error as the cause,
    and the model keeps the estimators it had: none, or those of the last fit."""
    X, Y = _targets()
    model = core.MultiOutputRegressor(Column(fail_on=2.0))
    with pytest.raises(ValueError, match="^Python error: ValueError: column refused$") as caught:
        model.fit(X, Y)
    assert type(caught.value.__cause__) is ValueError and str(caught.value.__cause__) == "column refused"
    assert model.estimators == []
    with pytest.raises(ValueError, match="^Estimator not fitted$"):
        model.predict(X)
    model.fit(X, Y[:, [0, 2]])
    held, before = model.estimators, model.predict(X)
    with pytest.raises(ValueError, match="^Python error: ValueError: column refused$"):
        model.fit(X, Y)
    assert [id(e) for e in model.estimators] == [id(e) for e in held]
    np.testing.assert_array_equal(model.predict(X), before)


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
    with pytest.raises(ValueError, match="^Failed to deepcopy estimator: TypeError: cannot copy$"):
        core.MultiOutputRegressor(NoCopy()).fit(X, Y)


@pytest.mark.parametrize(
    "cls",
    [core.LinearRegression, core.Ridge, core.Lasso, core.SGDRegressor, core.DecisionTreeRegressor,
     core.RandomForestRegressor, core.GradientBoostingRegressor, core.HistGradientBoostingRegressor,
     core.KNeighborsRegressor, core.PLSRegression],
)
def test_multi_output_wraps_the_module_regressors_that_pickle(cls):
    """The classes help() names: those that pickle fit one copy per column, the others are refused."""
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40, 3))
    Y = X @ rng.normal(size=(3, 2))
    model = core.MultiOutputRegressor(cls())
    if cls in (core.KNeighborsRegressor, core.PLSRegression):
        with pytest.raises(ValueError, match=rf"^Failed to deepcopy estimator: TypeError: cannot pickle "
                                             rf"'velmoran._core.{cls.__name__}' object$"):
            model.fit(X, Y)
        return
    model.fit(X, Y)
    first = model.estimators[0]
    assert type(first) is cls
    np.testing.assert_array_equal(model.predict(X)[:, 0], first.predict(X))


def test_fit_without_an_estimator_says_one_is_needed():
    # The constructor keeps its default, None; fit refuses it before copying anything.
    model = core.MultiOutputRegressor()
    with pytest.raises(ValueError, match=r"^MultiOutputRegressor needs an estimator to fit, and estimator is None"):
        model.fit(np.ones((4, 2)), np.ones((4, 2)))
