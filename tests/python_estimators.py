"""Estimators written in Python, for the meta-estimators to drive."""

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
