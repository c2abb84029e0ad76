"""MLPClassifier: class rules, probabilities and training on separable data."""
import re

import numpy as np
import pytest

import velmoran._core as core


def blobs(n=200, seed=0, labels=(0.0, 1.0)):
    rng = np.random.default_rng(seed)
    y = np.where(rng.random(n) < 0.5, labels[0], labels[1])
    X = rng.normal(size=(n, 2)) * 0.5 + np.where(y == max(labels), 1.5, -1.5)[:, None]
    return X, y


def test_surface():
    assert core.MLPClassifier.__text_signature__ == (
        '(hidden_layer_sizes=..., learning_rate=0.001, max_iter=200, device="cpu")'
    )
    public = {name for name in dir(core.MLPClassifier) if not name.startswith("_")}
    assert public == {"fit", "predict", "predict_proba"}
    core.MLPClassifier((3, 2), 0.1, 1, "CUDA")  # any sequence, any device text


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"hidden_layer_sizes": "64"}, TypeError, "argument 'hidden_layer_sizes': "),
        ({"hidden_layer_sizes": 64}, TypeError, "argument 'hidden_layer_sizes': "),
        ({"max_iter": 2**64}, OverflowError, ""),
        ({"device": 0}, TypeError, "argument 'device': "),
    ],
)
def test_constructor_refuses(kwargs, error, message):
    with pytest.raises(error, match=f"^{message}"):
        core.MLPClassifier(**kwargs)


# No epochs left the drawn weights untrained; a step of 0 or below never moves
# towards the labels, and one that is not finite makes every weight NaN.
@pytest.mark.parametrize(
    "kwargs, message",
    [
        # One rule for every hidden size, whether the size is 0 or negative.
        ({"hidden_layer_sizes": [-1]}, "hidden_layer_sizes must hold sizes of at least 1, got -1"),
        ({"hidden_layer_sizes": (4, 0)}, "hidden_layer_sizes must hold sizes of at least 1, got 0"),
        ({"max_iter": 0}, "max_iter must be at least 1, got 0"),
        ({"max_iter": -1}, "max_iter must be at least 1, got -1"),
        ({"learning_rate": 0.0}, "learning_rate must be a finite number above 0, got 0"),
        ({"learning_rate": -0.5}, "learning_rate must be a finite number above 0, got -0.5"),
        ({"learning_rate": float("nan")}, "learning_rate must be a finite number above 0, got NaN"),
        ({"learning_rate": float("inf")}, "learning_rate must be a finite number above 0, got inf"),
    ],
)
def test_settings_without_meaning_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        core.MLPClassifier(**kwargs)


@pytest.mark.parametrize(
    "model, X, y, message",
    [
        # A NaN label is reported first, before the class count and the lengths.
        (core.MLPClassifier(), np.ones((2, 1)), np.array([np.nan, 1.0, 2.0]), "Input contains NaN or infinity values"),
        (core.MLPClassifier(), np.ones((3, 1)), np.array([0.0, 1.0, 2.0]),
         "MLPClassifier only supports binary classification for now"),
        (core.MLPClassifier(), np.ones((2, 1)), np.array([1.0, 1.0]),
         "MLPClassifier only supports binary classification for now"),
        (core.MLPClassifier(), np.ones((1, 1)), np.array([1.0]),
         "MLPClassifier only supports binary classification for now"),
        (core.MLPClassifier(), np.ones((2, 1)), np.array([0.0, -0.0]),
         "MLPClassifier only supports binary classification for now"),
        (core.MLPClassifier([3]), np.ones((3, 1)), np.array([0.0, 1.0]),
         "Sample count mismatch: X has 3 rows, y has 2 elements"),
    ],
)
def test_fit_checks_in_order_change_nothing(model, X, y, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X, y)
    with pytest.raises(ValueError, match="^Model not fitted$"):
        model.predict(X)


def test_a_failed_fit_keeps_the_earlier_network():
    X, y = blobs()
    model = core.MLPClassifier([4], learning_rate=1.0, max_iter=50)
    model.fit(X, y)
    before = model.predict_proba(X)
    with pytest.raises(ValueError):
        model.fit(X, np.where(y == 0.0, 2.0, y) + np.arange(len(y)) % 3)
    np.testing.assert_array_equal(model.predict_proba(X), before)


def test_no_rows_give_no_predictions():
    X, y = blobs()
    model = core.MLPClassifier([3], max_iter=1)
    model.fit(X, y)
    assert model.predict_proba(np.empty((0, 2))).shape == (0, 2)
    assert model.predict(np.empty((0, 2))).shape == (0,)


@pytest.mark.parametrize("labels", [(0.0, 1.0), (5.0, -2.0)])
@pytest.mark.parametrize("hidden", [[], [8], [6, 4]])
def test_training_separates_blobs(labels, hidden):
    X, y = blobs(labels=labels)
    model = core.MLPClassifier(hidden, learning_rate=2.0, max_iter=400)
    assert model.fit(X, y) is None
    proba = model.predict_proba(X)
    assert proba.shape == (len(X), 2) and proba.dtype == np.float64
    # Column 0 is 1 − column 1 computed in float64 from a float32 probability.
    assert np.all(proba[:, 1] == proba[:, 1].astype(np.float32))
    np.testing.assert_array_equal(proba[:, 0], 1.0 - proba[:, 1])
    predicted = model.predict(X)
    # Column 1 is the probability of the larger class value.
    np.testing.assert_array_equal(predicted, np.where(proba[:, 1] >= 0.5, max(labels), min(labels)))
    assert np.mean(predicted == y) > 0.95


def test_network_starts_from_small_weights_and_fits_differ():
    X, y = blobs()
    first, second = core.MLPClassifier([5], max_iter=1), core.MLPClassifier([5], max_iter=1)
    first.fit(X, y)
    second.fit(X, y)
    # The output unit's five weights lie within sqrt(6 / (5 + 1)) = 1 of 0 and the
    # biases start at 0: one step of 0.001 keeps every output within 5 of 0 on the
    # logit scale.
    for model in (first, second):
        p = model.predict_proba(X)[:, 1]
        assert np.all(np.abs(np.log(p / (1 - p))) < 5.01)
    assert not np.array_equal(first.predict_proba(X), second.predict_proba(X))


def moons(n, seed):
    """Two interleaved half circles with noise 0.25, standardised."""
    rng = np.random.default_rng(seed)
    y = rng.random(n) < 0.5
    angle = rng.uniform(0, np.pi, n)
    X = np.where(y[:, None], np.c_[1 - np.cos(angle), 0.5 - np.sin(angle)], np.c_[np.cos(angle), np.sin(angle)])
    X = X + rng.normal(scale=0.25, size=X.shape)
    return (X - X.mean(axis=0)) / X.std(axis=0), y.astype(float)


@pytest.mark.parametrize("hidden", [[8, 8, 8], [16, 16, 16, 16]])
def test_deep_networks_learn(hidden):
    # Starting weights scaled to each layer's widths keep the signal alive through
    # three and four logistic layers; one bound for every width left every output
    # at the same value (held-out accuracy 0.5).
    X, y = moons(1000, seed=1)
    model = core.MLPClassifier(hidden, learning_rate=0.5, max_iter=1000)
    model.fit(X[:700], y[:700])
    assert np.mean(model.predict(X[700:]) == y[700:]) > 0.8


@pytest.mark.parametrize("labels, smaller_is_negative", [([-0.0, 0.0, 1.0, 1.0], True), ([0.0, -0.0, 1.0, 1.0], False)])
def test_zero_and_negative_zero_are_one_class_kept_as_first_seen(labels, smaller_is_negative):
    model = core.MLPClassifier([], max_iter=1)
    model.fit(np.array([[0.0], [1.0], [2.0], [3.0]]), np.array(labels))
    # A single unit barely trained: one of two far-apart rows falls below 0.5.
    far = np.array([[1e6], [-1e6]])
    smaller = model.predict(far)[model.predict_proba(far)[:, 1] < 0.5]
    assert smaller.tolist() == [0.0] and bool(np.signbit(smaller[0])) == smaller_is_negative
