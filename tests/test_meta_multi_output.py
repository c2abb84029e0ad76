"""MultiOutputRegressor: one clone of an estimator written in Python per target column."""

import numpy as np
import pytest

import velmoran._core as core
from python_estimators import NoCopy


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
