"""Estimators written in Python, for the meta-estimators to drive."""

import collections
import copy
import functools
import inspect

import numpy as np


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


class NoCopy(Mean):
    def __deepcopy__(self, memo):
        raise TypeError("cannot copy")


class StrictKeywords(Mean):
    """Takes its settings as keywords and checks their types as scikit-learn's
    estimators do: a bool setting takes only a bool, a count only an int."""

    def __init__(self, bias=0.0, fit_intercept=True, max_iter=10):
        super().__init__(bias)
        self.fit_intercept, self.max_iter = fit_intercept, max_iter

    def set_params(self, **params):
        self.calls.append(("set_params", params))
        for key, value in params.items():
            kind = type(getattr(self, key))
            if not (type(value) is kind or (kind is float and type(value) is int)):
                raise TypeError(f"The '{key}' parameter must be an instance of '{kind.__name__}'. Got {value!r}")
            setattr(self, key, value)
        return self


class Plan:
    """Which call of an estimator raises what: the `at`-th call (from 1) at
    `position` raises `raised`, once. Every copy of an estimator shares its plan,
    which counts the calls at each position, and those made after it raised."""

    def __init__(self):
        self.position, self.at, self.raised = None, 0, None
        self.calls, self.after_raising = collections.Counter(), []

    def arm(self, position, raised, at=1):
        self.position, self.at, self.raised = position, at, raised
        self.calls.clear()
        self.after_raising.clear()

    def disarm(self):
        self.position, self.raised = None, None

    def call(self, position):
        if self.raised is not None and self.calls[self.position] >= self.at:
            self.after_raising.append(position)
        self.calls[position] += 1
        if position == self.position and self.calls[position] == self.at:
            raise self.raised

    def __deepcopy__(self, memo):
        return self


class _Inspected:
    """A method whose signature the plan may refuse to give, at "{name} signature"."""

    def __init__(self, function):
        self.function = function

    def __get__(self, estimator, owner):
        return _BoundInspected(estimator, self.function) if estimator is not None else self


class _BoundInspected:
    def __init__(self, estimator, function):
        self.estimator, self.function = estimator, function

    def __call__(self, *args, **kwargs):
        return self.function(self.estimator, *args, **kwargs)

    @property
    def __signature__(self):
        self.estimator.plan.call(self.function.__name__ + " signature")
        return inspect.signature(functools.partial(self.function, self.estimator))


class Planned(Mean):
    """Mean whose callbacks (deepcopy, set_params, fit, partial_fit, predict,
    score, and the signatures of set_params and partial_fit) raise as its plan says."""

    def __init__(self, plan):
        super().__init__()
        self.plan = plan

    def __deepcopy__(self, memo):
        self.plan.call("deepcopy")
        twin = type(self).__new__(type(self))
        twin.__dict__.update(copy.deepcopy(self.__dict__, memo))
        return twin

    @_Inspected
    def set_params(self, params):
        self.plan.call("set_params")
        super().set_params(params)

    @_Inspected
    def partial_fit(self, X, y):
        self.plan.call("partial_fit")
        super().partial_fit(X, y)

    def fit(self, X, y):
        self.plan.call("fit")
        super().fit(X, y)

    def predict(self, X):
        self.plan.call("predict")
        return super().predict(X)

    def score(self, X, y):
        self.plan.call("score")
        return -float(np.mean((Mean.predict(self, X) - y) ** 2)) if len(y) else 0.0
