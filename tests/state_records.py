"""Every class that pickles, with what the state fuzzing and the thread tests need.

ADD EACH NEW PICKLABLE CLASS HERE (one `StateRecord`); test_fuzz_state.py fails
while a class with `__setstate__` on the module has no entry.
"""

from dataclasses import dataclass
from typing import Callable

import numpy as np

import velmoran._core as core


@dataclass(frozen=True)
class StateRecord:
    cls: type
    # A fresh object, as the constructor leaves it.
    default: Callable[[], object]
    # A fitted object; deterministic (seeded), so two fits compare equal.
    fitted: Callable[[], object]
    # Calls the object's methods the way users do (transform, predict,
    # compile, ...) and returns the results, for comparison between threads.
    # Properties need no listing: the fuzz test reads them all.
    use: Callable[[object], object]
    # InternalFault messages the class raises on purpose for a decoded state
    # that does not fit together, as patterns that match the whole message
    # (re.fullmatch). Keep this short: a fault is a bug otherwise.
    deliberate_faults: tuple[str, ...] = ()

    @property
    def name(self):
        return self.cls.__name__


def _rows(n_rows, n_cols, seed=0):
    return np.random.default_rng(seed).normal(size=(n_rows, n_cols))


def _standard_scaler_fitted():
    s = core.StandardScaler()
    s.fit(_rows(20, 3))
    return s


def _scaler_use(s):
    X = _rows(4, 3, seed=1)
    return s.transform(X), s.inverse_transform(X)


def _each(*calls):
    """Every call's result, or the message of the ValueError it raised."""
    results = []
    for call in calls:
        try:
            results.append(call())
        except ValueError as error:
            results.append(str(error))
    return results


def _min_max_scaler_fitted():
    s = core.MinMaxScaler((-2.0, 3.0))
    s.fit(_rows(20, 3))
    return s


def _label_encoder_fitted():
    e = core.LabelEncoder()
    e.fit_float(np.array([2.5, -0.0, 0.0, np.nan, 2.5, -7.0]))
    return e


def _label_encoder_use(e):
    indices = np.array([0, 1, 2])
    return _each(
        lambda: e.transform_int(np.array([1, 3])),
        lambda: e.transform_str(["a", "b"]),
        lambda: e.transform_float(np.array([2.5, 0.0])),
        lambda: e.inverse_transform_int(indices),
        lambda: e.inverse_transform_str(indices),
        lambda: e.inverse_transform_float(indices),
        e.get_classes_int,
        e.get_classes_str,
        e.get_classes_float,
    )


def _one_hot_encoder_fitted():
    e = core.OneHotEncoder("ignore")
    e.fit_str([["red", "green", "red", "blue"], ["s", "m", "l", "m"]])
    return e


def _one_hot_encoder_use(e):
    encoded = np.eye(5, 6)
    return _each(
        lambda: e.transform_str([["red", "blue", "pink"], ["m", "xl", "s"]]),
        lambda: e.transform_int(np.array([[1, 2], [3, 4]])),
        lambda: e.inverse_transform_str(encoded),
        lambda: e.inverse_transform_int(encoded),
    )


def _tree_data():
    X = _rows(60, 3, seed=2)
    X[::7, 1] = np.nan
    X[:, 2] = np.round(X[:, 2])
    return X, (X[:, 0] > 0) + (X[:, 2] > 0.5)


def _tree_fitted(cls):
    def fit():
        X, y = _tree_data()
        tree = cls(max_depth=4, random_state=1)
        tree.fit(X, y.astype(float), categorical_features=[2])
        return tree

    return fit


def _tree_use(tree):
    X = _tree_data()[0][:10]
    calls = [lambda: tree.predict(X), tree.get_depth, lambda: tree.compile("c")]
    if hasattr(tree, "predict_proba"):
        calls.append(lambda: tree.predict_proba(X))
    return _each(*calls)


def _forest_fitted(cls):
    def fit():
        X, y = _tree_data()
        forest = cls(n_estimators=3, max_depth=4, random_state=1)
        forest.fit(X, y.astype(float), categorical_features=[2])
        return forest

    return fit


def _forest_use(forest):
    X = _tree_data()[0][:10]
    return _each(lambda: forest.predict(X), lambda: forest.compile("c"))


# A decoded tree is used as it stands: an empty one is not fitted, and child
# indices, leaf values and class positions that do not fit together stop the walk.
_TREE_FAULTS = (
    "Tree is not fitted",
    r"node \d+ has the child index \d+, which is not after it",
    r"index out of bounds: the len is \d+ but the index is \d+",
    r"the record holds \d+ classes but n_classes is \d+",
)


def _boosting_data():
    X = _rows(60, 3, seed=2)
    return X, X[:, 0] - X[:, 1] ** 2, np.where(X[:, 2] > 0, 4.0, -1.0)


def _boosting_fitted(cls, target):
    def make():
        X, value, label = _boosting_data()
        model = cls(8, 0.3, 3, 5)
        model.fit(X, label if target == "label" else value)
        return model

    return make


def _gradient_boosting_use(m):
    X = _rows(5, 3, seed=3)
    return _each(lambda: m.predict(X), lambda: m.predict_proba(X) if hasattr(m, "predict_proba") else None,
                 lambda: m.compile("c"))


def _hist_gradient_boosting_use(m):
    # Predictions rewrite the bin cache and so take the object exclusively:
    # readers sharing one object predict through a copy of its state.
    copy = type(m)()
    copy.__setstate__(m.__getstate__())
    return [m.compile("c")] + _gradient_boosting_use(copy)


# A restored model's stage trees must be whole, a classifier needs two classes for
# its labels, and a histogram model's bin bounds must cover the columns predicted.
_DAMAGED_STAGES = ("Tree is not fitted", "a stage tree's nodes do not fit together")
_NO_CLASSES = ("the classifier has fewer than two classes",)
_NO_BOUNDS = ("X has more columns than the bin bounds stored at fit", "the bin bounds stored at fit differ in length")

def _least_squares_fitted(cls):
    def fit():
        X = _rows(40, 3, seed=4)
        X[::5, 1] = np.nan
        model = cls()
        model.fit(X, X[:, 0] - 2.0 * np.nan_to_num(X[:, 1]))
        return model

    return fit


def _least_squares_use(model):
    X = _rows(6, 3, seed=5)
    X[0, 2] = np.nan
    return _each(lambda: model.predict(X), lambda: model.predict(X[:, :2]))


RECORDS = [
    StateRecord(core.StandardScaler, core.StandardScaler, _standard_scaler_fitted, _scaler_use),
    StateRecord(core.MinMaxScaler, core.MinMaxScaler, _min_max_scaler_fitted, _scaler_use),
    StateRecord(core.LabelEncoder, core.LabelEncoder, _label_encoder_fitted, _label_encoder_use),
    # Decoding a row needs a category in every column; a restored column without
    # any has none to give.
    StateRecord(
        core.OneHotEncoder,
        core.OneHotEncoder,
        _one_hot_encoder_fitted,
        _one_hot_encoder_use,
        deliberate_faults=("index out of bounds: the len is 0 but the index is 0",),
    ),
    StateRecord(
        core.DecisionTreeClassifier,
        core.DecisionTreeClassifier,
        _tree_fitted(core.DecisionTreeClassifier),
        _tree_use,
        deliberate_faults=_TREE_FAULTS,
    ),
    StateRecord(
        core.DecisionTreeRegressor,
        core.DecisionTreeRegressor,
        _tree_fitted(core.DecisionTreeRegressor),
        _tree_use,
        deliberate_faults=_TREE_FAULTS,
    ),
    StateRecord(
        core.RandomForestClassifier,
        core.RandomForestClassifier,
        _forest_fitted(core.RandomForestClassifier),
        _forest_use,
        deliberate_faults=_TREE_FAULTS,
    ),
    StateRecord(
        core.RandomForestRegressor,
        core.RandomForestRegressor,
        _forest_fitted(core.RandomForestRegressor),
        _forest_use,
        deliberate_faults=_TREE_FAULTS,
    ),
    StateRecord(
        core.GradientBoostingClassifier,
        core.GradientBoostingClassifier,
        _boosting_fitted(core.GradientBoostingClassifier, "label"),
        _gradient_boosting_use,
        deliberate_faults=_DAMAGED_STAGES + _NO_CLASSES,
    ),
    StateRecord(
        core.GradientBoostingRegressor,
        core.GradientBoostingRegressor,
        _boosting_fitted(core.GradientBoostingRegressor, "value"),
        _gradient_boosting_use,
        deliberate_faults=_DAMAGED_STAGES,
    ),
    StateRecord(
        core.HistGradientBoostingClassifier,
        core.HistGradientBoostingClassifier,
        _boosting_fitted(core.HistGradientBoostingClassifier, "label"),
        _hist_gradient_boosting_use,
        deliberate_faults=_DAMAGED_STAGES + _NO_CLASSES + _NO_BOUNDS,
    ),
    StateRecord(
        core.HistGradientBoostingRegressor,
        core.HistGradientBoostingRegressor,
        _boosting_fitted(core.HistGradientBoostingRegressor, "value"),
        _hist_gradient_boosting_use,
        deliberate_faults=_DAMAGED_STAGES + _NO_BOUNDS,
    ),
    StateRecord(core.LinearRegression, core.LinearRegression, _least_squares_fitted(core.LinearRegression),
                _least_squares_use),
    StateRecord(core.Ridge, core.Ridge, _least_squares_fitted(core.Ridge), _least_squares_use),
]
