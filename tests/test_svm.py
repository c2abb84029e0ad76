"""SVC: one-vs-one kernel machines, their Platt sigmoids and the coupling of the pairs.

Partner choices in training come from the C library's unseeded rand(), so no test
here depends on that stream: exact values come from problems whose result does not
depend on the draws (no optimisation pass, or two rows, where the only possible
partner of a row is the other one), and everything else is checked by accuracy.
"""

import inspect
import math
import os
import re
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import velmoran._core as core


def blobs(per_class, spread, seed=0, classes=(0.0, 1.0, 2.0)):
    rng = np.random.default_rng(seed)
    centres = np.array([[0.0, 0.0], [4.0, 0.0], [0.0, 4.0], [4.0, 4.0]])[: len(classes)]
    X = np.vstack([rng.normal(scale=spread, size=(per_class, 2)) + c for c in centres])
    y = np.repeat(np.array(classes), per_class)
    order = rng.permutation(len(y))
    return X[order], y[order]


def fitted(X, y, **kwargs):
    model = core.SVC(**kwargs)
    model.fit(np.asarray(X, dtype=float), np.asarray(y, dtype=float))
    return model


# ---- construction -----------------------------------------------------------------


def test_signature_and_defaults():
    assert str(inspect.signature(core.SVC)) == (
        "(C=1.0, kernel='rbf', degree=3, gamma='scale', coef0=0.0, probability=False, eps=0.001, max_iter=1000)"
    )
    model = core.SVC()
    assert model.classes_ is None
    with pytest.raises(AttributeError):
        model.classes_ = np.array([0.0, 1.0])


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"gamma": None}, TypeError),
        ({"gamma": True}, TypeError),
        ({"gamma": b"scale"}, TypeError),
        ({"kernel": 1}, TypeError),
        ({"probability": 1}, TypeError),
        ({"degree": 1.5}, TypeError),
        ({"degree": 2**31}, OverflowError),
        ({"max_iter": -(2**31) - 1}, OverflowError),
    ],
)
def test_constructor_checks_only_python_types(kwargs, error):
    with pytest.raises(error):
        core.SVC(**kwargs)


# A kernel's name and a gamma text were taken when built and refused by the first
# fit only; they are refused at once, as the number settings are.
@pytest.mark.parametrize("kwargs, message", [
    ({"kernel": "linear", "gamma": "abc"}, "Unsupported kernel type: linear"),
    ({"kernel": "RBF"}, "Unsupported kernel type: RBF"),
    ({"gamma": "abc"}, "Invalid gamma value: invalid float literal"),
    ({"gamma": ""}, "Invalid gamma value: cannot parse float from empty string"),
    ({"gamma": "Scale"}, "Invalid gamma value: invalid float literal"),
])
def test_the_constructor_refuses_unknown_texts(kwargs, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.SVC(**kwargs)


# Settings outside their ranges, which the solver would answer with a model that
# predicts one class or noise (iris, accuracy on its own training rows, before they
# were refused: gamma=-1 0.0, gamma=0 or NaN 0.333, gamma=inf 0.347; C=0, -1 or NaN
# 0.333, C=inf 0.833; poly degree=0 0.333, degree=-1 0.087; poly coef0=NaN or inf
# 0.333; eps=NaN or inf 0.333; max_iter=-1, read elsewhere as "no limit", 0.333).
@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"C": 0.0}, "C must be a finite number above 0, got 0"),
        ({"C": -1.0}, "C must be a finite number above 0, got -1"),
        ({"C": math.nan}, "C must be a finite number above 0, got NaN"),
        ({"C": math.inf}, "C must be a finite number above 0, got inf"),
        ({"gamma": -1}, "gamma must be a finite number above 0, got -1"),
        ({"gamma": 0.0}, "gamma must be a finite number above 0, got 0"),
        ({"gamma": math.nan}, "gamma must be a finite number above 0, got NaN"),
        ({"gamma": -math.inf}, "gamma must be a finite number above 0, got -inf"),
        ({"kernel": "poly", "degree": 0}, "degree must be at least 1, got 0"),
        ({"degree": -3}, "degree must be at least 1, got -3"),
        ({"kernel": "poly", "coef0": math.nan}, "coef0 must be a finite number, got NaN"),
        ({"coef0": math.inf}, "coef0 must be a finite number, got inf"),
        ({"eps": math.nan}, "eps must be a finite number of 0 or more, got NaN"),
        ({"eps": math.inf}, "eps must be a finite number of 0 or more, got inf"),
        ({"eps": -1.0}, "eps must be a finite number of 0 or more, got -1"),
        ({"max_iter": -1}, "max_iter must be at least 0, got -1"),
        # The first setting out of range is named.
        ({"C": 0.0, "gamma": -1.0, "degree": 0}, "C must be a finite number above 0, got 0"),
    ],
)
def test_constructor_refuses_settings_out_of_range(kwargs, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        core.SVC(**kwargs)


def test_settings_at_the_edges_of_their_ranges():
    X, y = blobs(20, 0.5)
    for kwargs in ({"C": 5e-324, "gamma": 5e-324}, {"C": 1e308, "gamma": 1e308}, {"kernel": "poly", "degree": 1},
                   {"eps": 0.0, "coef0": -1e308}, {"max_iter": 0}):
        model = fitted(X, y, **kwargs)
        assert model.predict(X).shape == (len(X),)


# ---- fit's checks, in order ----------------------------------------------------------

X2 = np.array([[0.0, 1.0], [1.0, 3.0], [2.0, 2.0]])


@pytest.mark.parametrize(
    "X, y, kwargs, message",
    [
        (np.zeros((0, 2)), np.zeros(0), {}, "Input features X is empty"),
        (np.zeros((3, 0)), np.zeros(3), {"gamma": "auto"}, "Input features X is empty"),
        (X2, np.zeros(0), {}, "Input targets y is empty"),
        (X2, np.array([0.0, 1.0, math.nan, 1.0]), {}, "Sample count mismatch: X has 3 rows, y has 4 elements"),
        (X2, np.array([0.0, math.nan, 1.0]), {}, "Input contains NaN or infinity values"),
        (X2, np.array([0.0, 1.0, -math.inf]), {}, "Input contains NaN or infinity values"),
        (X2[:1], np.array([0.0]), {}, "SVC requires at least 2 classes"),
        (X2, np.array([1.0, 1.0000000001, 1.0]), {"gamma": "0.5"}, "SVC requires at least 2 classes"),
    ],
)
def test_fit_errors_in_order(X, y, kwargs, message):
    model = core.SVC(**kwargs)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X, y)
    assert model.classes_ is None


def test_wider_than_the_solver_takes():
    X = np.broadcast_to(np.zeros((1, 1)), (2, 2**31))  # no memory behind it
    with pytest.raises(ValueError, match="^SVC input has 2147483648 features; at most 2147483647 are supported$"):
        core.SVC(gamma="auto").fit(X, np.array([0.0, 1.0]))


# ---- the two-row problem: a closed form whatever the partner draws ------------------


def kernel(kind, gamma, coef0, degree):
    if kind == "rbf":
        return lambda u, v: math.exp(-gamma * float(np.sum((u - v) ** 2)))
    return lambda u, v: (gamma * float(u @ v) + coef0) ** degree


def two_row_decision(K, x0, x1, query):
    """Decision values of the model trained on x0 (+1) and x1 (-1) with an unbounded C."""
    alpha = 2.0 / (K(x0, x0) + K(x1, x1) - 2.0 * K(x0, x1))
    bias = 1.0 - alpha * (K(x0, x0) - K(x0, x1))
    return np.array([alpha * (K(x0, q) - K(x1, q)) + bias for q in query])


X0, X1 = np.array([0.5, 1.0]), np.array([1.0, -0.5])
QUERY = np.array([[0.5, 1.0], [1.0, -0.5], [0.2, 0.1], [0.8, 0.3], [-1.0, 2.0], [0.6, 0.4]])  # none equidistant


@pytest.mark.parametrize(
    "kwargs, gamma",
    [
        ({"gamma": "0.7"}, 0.7),
        ({"gamma": "auto"}, 0.5),
        ({"gamma": "scale"}, 1.0 / (2 * np.var([0.5, 1.0, 1.0, -0.5]))),
        ({"kernel": "poly", "gamma": "0.5", "coef0": 1.0, "degree": 2}, 0.5),
        ({"kernel": "poly", "gamma": "0.3", "coef0": 0.5, "degree": 3}, 0.3),
    ],
)
def test_two_row_problem_matches_its_closed_form(kwargs, gamma):
    model = fitted([X0, X1], [3.0, 7.0], C=1e6, probability=True, **kwargs)
    K = kernel(kwargs.get("kernel", "rbf"), gamma, kwargs.get("coef0", 0.0), kwargs.get("degree", 3))
    f = two_row_decision(K, X0, X1, QUERY)
    # Training decision values are exactly +1 and -1, one per label, so the
    # sigmoid fitted to them passes 2/3 at +1: p = 1 / (1 + 2^-f).
    p = 1.0 / (1.0 + 2.0 ** -f)
    np.testing.assert_allclose(model.predict_proba(QUERY), np.column_stack([p, 1.0 - p]), atol=1e-9)
    np.testing.assert_array_equal(model.predict(QUERY), np.where(f >= 0, 3.0, 7.0))


def test_upper_bound_limits_the_decision():
    K = kernel("rbf", 0.7, 0.0, 3)
    model = fitted([X0, X1], [0.0, 1.0], C=0.1, probability=True, gamma="0.7")
    # Both multipliers stop at C, the bias stays 0 by symmetry, and the training
    # decision values are +-delta: the sigmoid passes 2/3 at +delta.
    f = np.array([0.1 * (K(X0, q) - K(X1, q)) for q in QUERY])
    delta = 0.1 * (1.0 - K(X0, X1))
    p = 1.0 / (1.0 + 2.0 ** (-f / delta))
    np.testing.assert_allclose(model.predict_proba(QUERY), np.column_stack([p, 1.0 - p]), atol=1e-9)
    np.testing.assert_array_equal(model.predict(QUERY), np.where(f >= 0, 0.0, 1.0))


@pytest.mark.parametrize("kind", ["rbf", "poly"])
def test_pairs_sharing_rows_keep_their_own_closed_forms(kind):
    # One row per class: every pair is a two-row problem, and each row is a
    # support vector of both pairs of its class.
    rows, labels = np.array([X0, X1, [-0.5, 0.2]]), [1.0, 2.0, 4.0]
    model = fitted(rows, labels, C=1e6, probability=True, kernel=kind, gamma="0.6", coef0=1.0, degree=2)
    K = kernel(kind, 0.6, 1.0, 2)
    P = np.zeros((len(QUERY), 3, 3))
    votes = np.zeros((len(QUERY), 3))
    for a, b in [(0, 1), (0, 2), (1, 2)]:
        f = two_row_decision(K, rows[a], rows[b], QUERY)
        P[:, a, b] = 1.0 / (1.0 + 2.0**-f)
        P[:, b, a] = 1.0 - P[:, a, b]
        votes[np.arange(len(QUERY)), np.where(f >= 0, a, b)] += 1
    np.testing.assert_allclose(model.predict_proba(QUERY), [coupled(p) for p in P], atol=1e-9)
    winners = 2 - np.argmax(votes[:, ::-1], axis=1)  # ties go to the larger class
    np.testing.assert_array_equal(model.predict(QUERY), np.array(labels)[winners])


@pytest.mark.parametrize("text", ["0.5", "+0.5", ".5", "5e-1", "0.50", "500E-3", "auto"])
def test_gamma_texts_for_one_half(text):
    expected = fitted([X0, X1], [0.0, 1.0], gamma="0.5", probability=True).predict_proba(QUERY)
    actual = fitted([X0, X1], [0.0, 1.0], gamma=text, probability=True).predict_proba(QUERY)
    np.testing.assert_array_equal(actual, expected)


@pytest.mark.parametrize("text", ["2", "1e-300", "1e300", "4.9e-324"])
def test_any_gamma_number_in_range_is_used_unchanged(text):
    # The same number spelt as Python writes it gives the same model.
    actual = fitted([X0, X1], [0.0, 1.0], gamma=text, probability=True).predict_proba(QUERY)
    expected = fitted([X0, X1], [0.0, 1.0], gamma=repr(float(text)), probability=True).predict_proba(QUERY)
    np.testing.assert_array_equal(actual, expected)


@pytest.mark.parametrize(
    "text, shown",
    [("0", "0"), ("-0.0", "-0"), ("-1", "-1"), ("inf", "inf"), ("-Infinity", "-inf"), ("NaN", "NaN"), ("1e400", "inf")],
)
def test_gamma_texts_out_of_range_are_refused_when_built(text, shown):
    with pytest.raises(ValueError, match=f"^gamma must be a finite number above 0, got {shown}$"):
        core.SVC(gamma=text)


@pytest.mark.parametrize(
    "number, text, given",
    [(0.5, "0.5", 0.5), (2, "2", 2.0), (np.float64(0.7), "0.7", 0.7), (np.float32(0.25), "0.25", 0.25)],
)
def test_gamma_numbers_act_as_their_texts(number, text, given):
    model = core.SVC(gamma=number, probability=True)
    # The getter gives the number as a float; a text comes back as it was given.
    assert type(model.gamma) is float and model.gamma == given
    assert core.SVC(gamma=text).gamma == text and core.SVC().gamma == "scale"
    model.fit(np.array([X0, X1]), np.array([0.0, 1.0]))
    expected = fitted([X0, X1], [0.0, 1.0], gamma=text, probability=True).predict_proba(QUERY)
    np.testing.assert_array_equal(model.predict_proba(QUERY), expected)


@pytest.mark.parametrize("text", [" 0.5", "0.5 ", "Auto", "SCALE", "0x1", "1e", ".", "nan(1)", "1_0", "½"])
def test_gamma_texts_that_are_not_numbers(text):
    with pytest.raises(ValueError, match="^Invalid gamma value: invalid float literal$"):
        fitted([X0, X1], [0.0, 1.0], gamma=text)


# ---- no optimisation pass: every decision value is 0 ---------------------------------


def test_without_passes_the_smaller_class_wins_every_pair():
    X, y = blobs(10, 1.0)
    model = fitted(X, y, max_iter=0)
    np.testing.assert_array_equal(model.predict(X), np.zeros(len(X)))


@pytest.mark.parametrize(
    "labels, classes, pair_sizes",
    [
        ([-2.0] * 2 + [0.5] * 3 + [4.0] * 5, [-2.0, 0.5, 4.0], [(2, 3), (2, 5), (3, 5)]),
        # 0.6e-9 lies within the tolerance of both 0 and 1.2e-9: it is a row of
        # every pair of either, on the side of the first.
        ([0.0, 0.6e-9, 1.2e-9, 5.0], [0.0, 1.2e-9, 5.0], [(2, 1), (2, 1), (2, 1)]),
    ],
)
def test_without_passes_probabilities_follow_the_pair_sizes(labels, classes, pair_sizes):
    y = np.array(labels)
    X = np.random.default_rng(0).normal(size=(len(y), 3))
    model = fitted(X, y, max_iter=0, probability=True)
    np.testing.assert_array_equal(model.classes_, classes)

    # With every decision value 0 only the intercept moves, to where the
    # sigmoid equals the mean Platt target of the pair's rows.
    def mean_target(positives, negatives):
        return (positives * (positives + 1) / (positives + 2) + negatives / (negatives + 2)) / (positives + negatives)

    P = np.zeros((3, 3))
    for (a, b), sizes in zip([(0, 1), (0, 2), (1, 2)], pair_sizes):
        P[a, b] = mean_target(*sizes)
        P[b, a] = 1.0 - P[a, b]
    proba = model.predict_proba(np.zeros((4, 3)))
    np.testing.assert_allclose(proba, np.tile(coupled(P), (4, 1)), atol=1e-9)


def coupled(P):
    """The p summing to 1 that minimises the sum over pairs of (P[b, a] p[a] - P[a, b] p[b])^2."""
    K = len(P)
    Q = -P.T * P
    np.fill_diagonal(Q, (P**2).sum(axis=0) - np.diag(P) ** 2)
    system = np.block([[Q, np.ones((K, 1))], [np.ones((1, K)), np.zeros((1, 1))]])
    return np.linalg.solve(system, np.r_[np.zeros(K), 1.0])[:K]


def test_coupling_reaches_a_class_the_pairs_agree_on():
    # Every pair involving class 1 is won by it surely: class 1 gets it all, where
    # averaging the pairs would cap it at 2/3.
    X, y = blobs(60, 0.3, seed=3)
    model = fitted(X, y, probability=True)
    proba = model.predict_proba(np.array([[4.0, 0.0], [0.0, 0.0], [0.0, 4.0], [2.0, 2.0]]))
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    assert proba[0, 1] > 0.95 and proba[1, 0] > 0.95 and proba[2, 2] > 0.95
    assert (proba >= 0.0).all() and proba[3].max() < 0.8  # halfway: no class is sure


# ---- Platt's sigmoid where the training rows' decision values separate the classes -----
#
# A machine puts its training rows on or beyond its margins, so their decision values
# separate the classes, more so when one class has few rows. Full Newton steps on the
# sigmoid's likelihood then overshoot and run off to |A|, |B| of millions, landing on
# either side from fit to fit (the partner draws move the decision values a little).


def far_pair():
    """One tight cluster (values to one decimal, as measured) and two far rows of the other class."""
    rng = np.random.default_rng(3)
    cluster = rng.normal([5.0, 3.4, 1.5, 0.25], [0.35, 0.38, 0.17, 0.1], size=(50, 4)).round(1)
    X = np.vstack([cluster, [[8.0, 8.0, 8.0, 8.0], [8.1, 7.9, 8.0, 8.05]]])
    y = np.r_[np.zeros(50), 1.0, 1.0]
    return X, y, X, y


def gaussian_classes(sizes, d, separation, seed, test_rows=200):
    """Unit-variance classes around centres `separation` apart in scale; fit rows, then held-out rows."""
    rng = np.random.default_rng(seed)
    centres = rng.normal(size=(len(sizes), d)) * separation
    X = np.vstack([rng.normal(size=(size, d)) + c for size, c in zip(sizes, centres)])
    X_test = np.vstack([rng.normal(size=(test_rows, d)) + c for c in centres])
    labels = np.arange(len(sizes), dtype=float)
    return X, np.repeat(labels, sizes), X_test, np.repeat(labels, test_rows)


def log_loss(model, X, y):
    proba = model.predict_proba(X)
    return -np.mean(np.log(proba[np.arange(len(y)), np.searchsorted(model.classes_, y)]))


# Log-loss on the held-out rows, 5 fits each, before (true-class probabilities
# clipped at 1e-15) -> now, and for scikit-learn's SVC(probability=True), which
# calibrates by cross-validation: the far pair (its training rows; P(1) of the far
# rows was 0 or 1 from fit to fit, now 0.75) 0.0 or 1.39 -> 0.03, peer 0.03; three
# classes in 13 dimensions, one of 6 rows: 9.2-9.4 -> 0.29, peer 0.15; two classes
# in 64 dimensions, one of 8 rows: 17.1-17.6 -> 0.16, peer 0.04.
PLATT_FIXTURES = {
    "far pair": far_pair,
    "6 rows of 3 classes": lambda: gaussian_classes([59, 71, 6], 13, 1.5, seed=1),
    "8 rows of 2 classes": lambda: gaussian_classes([183, 8], 64, 1.0, seed=0),
}


@pytest.mark.parametrize(
    "fixture, most", [("far pair", 0.2), ("6 rows of 3 classes", 0.5), ("8 rows of 2 classes", 0.5)]
)
def test_separated_rows_give_calibrated_probabilities(fixture, most):
    X, y, X_test, y_test = PLATT_FIXTURES[fixture]()
    losses = [log_loss(fitted(X, y, probability=True), X_test, y_test) for _ in range(3)]
    assert max(losses) < most
    # Each fit draws other partners; the probabilities barely move.
    assert max(losses) - min(losses) < 0.01


@pytest.mark.parametrize("fixture", ["far pair", "8 rows of 2 classes"])
def test_probabilities_grow_with_the_predicted_side(fixture):
    # Two classes: predict takes class 1 where the decision value falls below 0, so
    # P(class 1) must be larger on every row predicted 1 than on every row predicted 0.
    X, y, X_test, _ = PLATT_FIXTURES[fixture]()
    rows = np.vstack([X, X_test])
    for _ in range(5):
        model = fitted(X, y, probability=True)
        predicted, proba = model.predict(rows), model.predict_proba(rows)[:, 1]
        assert set(predicted) == {0.0, 1.0}
        assert proba[predicted == 1.0].min() > proba[predicted == 0.0].max()


# ---- learning -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "spread, kwargs, least_accuracy",
    [
        (0.5, {}, 1.0),
        (0.5, {"kernel": "poly", "gamma": "auto", "degree": 2, "coef0": 1.0}, 1.0),
        (1.6, {}, 0.8),
        (1.6, {"probability": True, "C": 10.0}, 0.8),
    ],
)
def test_accuracy_on_held_out_rows(spread, kwargs, least_accuracy):
    X, y = blobs(80, spread, seed=1)
    X_test, y_test = blobs(80, spread, seed=2)
    model = fitted(X, y, **kwargs)
    assert np.mean(model.predict(X_test) == y_test) >= least_accuracy
    if kwargs.get("probability"):
        proba = model.predict_proba(X_test)
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        assert np.mean(model.classes_[proba.argmax(axis=1)] == y_test) >= least_accuracy


def test_four_classes_and_nan_rows():
    X, y = blobs(40, 0.5, classes=(-1.0, 0.0, 2.5, 9.0))
    model = fitted(X, y, probability=True)
    assert np.mean(model.predict(X) == y) == 1.0
    # A NaN row's decision values are NaN: it used to be predicted 9.0 with the
    # probabilities [1, 0, 0, 0] of class -1.
    for row in (np.array([[math.nan, 0.0]]), np.array([[0.0, -math.inf]])):
        for method in (model.predict, model.predict_proba):
            with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
                method(row)


def test_strided_inputs_read_their_logical_values():
    X, y = blobs(30, 1.0)
    wide = np.zeros((len(X), 5))
    wide[:, 1], wide[:, 3] = X[:, 0], X[:, 1]
    strided = fitted(wide[:, 1::2], y[::1].copy(), probability=True, max_iter=0)
    plain = fitted(X, y, probability=True, max_iter=0)
    np.testing.assert_array_equal(strided.predict_proba(X), plain.predict_proba(X))
    model = fitted(X, y, probability=True)
    for view in (np.asfortranarray(X), X[::-1][::-1], wide[:, 1::2]):
        np.testing.assert_array_equal(model.predict(view), model.predict(X))
        np.testing.assert_array_equal(model.predict_proba(view), model.predict_proba(X))


# ---- prediction's checks ---------------------------------------------------------------


def test_prediction_errors():
    with pytest.raises(ValueError, match="^predict_proba is not available when probability=false$"):
        core.SVC().predict_proba(X2)
    with pytest.raises(ValueError, match="^predict_proba is not available when probability=false$"):
        fitted(X2, [0.0, 1.0, 1.0]).predict_proba(X2)


def test_no_rows_give_empty_results():
    model = fitted(*blobs(5, 1.0), probability=True)
    assert model.predict(np.zeros((0, 2))).shape == (0,)
    assert model.predict_proba(np.zeros((0, 2))).shape == (0, 3)


def test_classes_are_fresh_copies():
    model = fitted(*blobs(5, 1.0))
    model.classes_[0] = 42.0
    np.testing.assert_array_equal(model.classes_, [0.0, 1.0, 2.0])


# ---- a failed refit keeps the fitted models -------------------------------------------


@pytest.mark.parametrize(
    "X, y, message",
    [
        (X2[:, :1], np.array([1.0, 1.0, 1.0]), "SVC requires at least 2 classes"),
        (X2[:, :1], np.array([0.0, math.inf, 1.0]), "Input contains NaN or infinity values"),
    ],
)
def test_failed_refit_keeps_the_models(X, y, message):
    X_fit, y_fit = blobs(20, 1.0)
    model = fitted(X_fit, y_fit, probability=True)
    before = model.predict(X_fit), model.predict_proba(X_fit)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X, y)
    np.testing.assert_array_equal(model.classes_, [0.0, 1.0, 2.0])
    np.testing.assert_array_equal(model.predict(X_fit), before[0])
    np.testing.assert_array_equal(model.predict_proba(X_fit), before[1])


def test_other_threads_run_during_a_fit():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(6000, 8))
    y = (X[:, 0] + 0.5 * rng.normal(size=6000) > 0).astype(float)  # overlapping: many steps
    model = core.SVC()
    ticks, done = [], threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.perf_counter()
    model.fit(X, y)
    end = time.perf_counter()
    done.set()
    ticker.join()
    # Holding the interpreter lock, the fit would stop the ticker from start to end.
    middle = [t for t in ticks if start + 0.25 * (end - start) < t < end - 0.25 * (end - start)]
    assert len(middle) > 100, (len(middle), end - start)
    assert np.mean(model.predict(X) == y) > 0.8


def run_script(body):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.huge_allocation
def test_out_of_memory_fails_the_fit_and_keeps_the_models():
    # Under a cap on the address space the 20,000-row problem's kernel row cache
    # (200 MB) cannot be held.
    lines = run_script(
        """
        import resource
        import numpy as np
        import velmoran._core as core

        model = core.SVC()
        model.fit(np.array([[0.0], [1.0]]), np.array([0.0, 1.0]))
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + 100 * 2**20, resource.RLIM_INFINITY))
        y = np.arange(20_000) % 2.0
        try:
            model.fit(y.reshape(-1, 1), y)
        except MemoryError as error:
            print(type(error).__name__)
        print(model.predict(np.array([[0.0], [1.0]])), model.classes_)
        """
    )
    assert lines == ["MemoryError", "[0. 1.] [0. 1.]"]


def test_pairs_of_any_size_train():
    # Beyond the 46,340 rows whose n x n kernel matrix the positions of 32-bit
    # arithmetic could reach: without an optimisation pass every decision value is 0.
    X = np.random.default_rng(0).normal(size=(50_000, 3))
    model = fitted(X, np.arange(50_000) % 2.0, max_iter=0)
    np.testing.assert_array_equal(model.predict(X[:5]), np.zeros(5))


@pytest.mark.skipif(os.environ.get("VELMORAN_SANITIZER") == "1", reason="the sanitizers' shadow memory grows with it")
def test_kernel_memory_stays_bounded():
    # 50,000 rows would take a 20 GB kernel matrix; the rows the solver asks for
    # are kept in a cache of 200 MB instead.
    lines = run_script(
        """
        import numpy as np
        import velmoran._core as core

        def status(field):
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))

        rng = np.random.default_rng(0)
        y = np.arange(50_000) % 2.0
        X = rng.normal(scale=0.5, size=(len(y), 2)) + 3.0 * y[:, None]
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")  # the peak starts over from here
        before = status("VmRSS")
        model = core.SVC()
        model.fit(X, y)
        print((status("VmHWM") - before) // 1024)
        print(np.mean(model.predict(X) == y))
        """
    )
    grown_mb, accuracy = int(lines[0]), float(lines[1])
    assert grown_mb < 400, grown_mb
    assert accuracy > 0.999
