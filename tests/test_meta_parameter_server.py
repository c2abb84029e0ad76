"""ParameterServer: averaging models in order."""

import numpy as np
import pytest

import velmoran._core as core


def _classifier(seed, alpha=1e-4, classes=2, features=3, labels=None):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(60, features))
    model = core.SGDClassifier(alpha=alpha, max_iter=5)
    y = np.arange(60.0) % classes if labels is None else np.array(labels)[np.arange(60) % len(labels)]
    model.fit(X, y)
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
        (lambda: [_classifier(1, labels=[0.0, 1.0, 2.0]), _classifier(2, labels=[0.0, 1.0, 3.0])], ValueError,
         r"^Model classes differ: classes_ \[0, 1, 3\] against the first model's \[0, 1, 2\]$"),
        (lambda: [_classifier(1, labels=[0.0, 1.0]), _classifier(2, labels=[-0.0, 1.0])], ValueError,
         r"^Model classes differ: classes_ \[-0, 1\] against the first model's \[0, 1\]$"),
        (lambda: "ab", TypeError, "^argument 'models': a str"),
        (lambda: [_classifier(1), core.Ridge()], TypeError, "^argument 'models': expected velmoran._core.SGDClassifier, got velmoran._core.Ridge$"),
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
