"""Labels as users write them, through every classifier (registry.CLASSIFIERS):
labels are equal by value, so -0.0 and 0.0 are one class; an infinite label,
which no row's score can reach, is refused before anything changes, with a
message that says so."""

import inspect

import numpy as np
import pytest

from registry import CLASSIFIERS, ENTRIES, OTHER_LABELS

X = np.random.default_rng(0).normal(size=(60, 3))
SIDE = X[:, 0] > 0  # a clear boundary: every classifier learns it


def classes_read(model):
    """The shapes that say how many classes a fitted model holds."""
    read = {}
    if hasattr(model, "predict_proba"):
        try:
            read["columns"] = model.predict_proba(X).shape[1]
        except ValueError:  # SVC without probability=True
            pass
    for name in ("classes_", "coef_", "intercept_"):
        value = getattr(model, name, None)
        if value is not None:
            read[name] = np.shape(value)
    return read


def fits_with_y(cls):
    fit = getattr(cls, "fit", None)
    return fit is not None and "y" in inspect.signature(fit).parameters


def test_every_classifier_is_listed():
    classifiers = {e.cls for e in ENTRIES if fits_with_y(e.cls)
                   and ("Classifier" in e.cls.__name__ or hasattr(e.cls, "classes_") or hasattr(e.cls, "predict_proba"))}
    assert classifiers == set(CLASSIFIERS) | set(OTHER_LABELS)


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
def test_minus_zero_and_zero_are_one_class(cls):
    signed = np.where(SIDE, 1.0, np.where(np.arange(len(X)) % 2 == 0, -0.0, 0.0))
    plain = np.where(SIDE, 1.0, 0.0)
    mixed, ordinary = CLASSIFIERS[cls](), CLASSIFIERS[cls]()
    mixed.fit(X, signed)
    ordinary.fit(X, plain)
    assert classes_read(mixed) == classes_read(ordinary)
    assert set(mixed.predict(X).tolist()) <= {0.0, 1.0}


@pytest.mark.parametrize("cls", CLASSIFIERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("infinity", [np.inf, -np.inf])
@pytest.mark.parametrize("others", [(0.0,), (0.0, 1.0)], ids=["binary", "with two finite labels"])
def test_an_infinite_label_is_refused_up_front(cls, infinity, others):
    model = CLASSIFIERS[cls]()
    model.fit(X, np.where(SIDE, 1.0, 0.0))
    before = classes_read(model)
    labels = np.array(others + (infinity,))
    y = labels[np.arange(len(X)) % len(labels)]
    with pytest.raises(ValueError, match=r"(?i)\binf"):
        model.fit(X, y)
    assert classes_read(model) == before and set(model.predict(X).tolist()) <= {0.0, 1.0}
