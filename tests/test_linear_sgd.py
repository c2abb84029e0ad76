"""SGDRegressor and SGDClassifier: the per-sample steps, passes, predictions,
scores, settings and state records."""
import math
import pickle
import re
import struct

import numpy as np
import pytest

import velmoran._core as core

CLASSES = [core.SGDRegressor, core.SGDClassifier]
both = pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)


def data(n=40, d=3, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    return X, X @ np.arange(1.0, d + 1) + 0.5


def labelled(n=40, seed=0):
    X, y = data(n, seed=seed)
    return X, np.digitize(y, [-1.0, 2.0]).astype(float)


# ---- the step arithmetic, written out -----------------------------------------------------


def step(w, b, x, e, alpha, eta):
    g = eta * e
    b -= g
    for j in range(len(x)):
        w[j] -= alpha * w[j] + g * x[j]
    return b


def score_of(w, b, x):
    z = b
    for j in range(len(x)):
        z += w[j] * x[j]
    return z


def regressor_passes(X, y, passes, alpha=1e-4, eta=0.01, w=None, b=0.0, tol=None, count=False):
    """The weights after fit's passes (with `tol`) or after `passes` passes; with `count`, also the
    number of passes made."""
    w = [0.0] * X.shape[1] if w is None else list(w)
    best, stalled, k = math.inf, 0, 0
    while k < passes:
        total = 0.0
        for x, t in zip(X.tolist(), y.tolist()):
            e = score_of(w, b, x) - t
            total += e * e
            b = step(w, b, x, e, alpha, eta)
        k += 1
        if tol is None:
            continue
        mean = total / len(y)
        if k >= 2 and tol > abs(mean):
            break
        stalled = stalled + 1 if mean > best - tol else 0
        best = min(best, mean)
        if stalled == 5:
            break
    return (w, b, k) if count else (w, b)


def classifier_pass(X, y, classes, alpha=1e-4, eta=0.01):
    W = [[0.0] * X.shape[1] for _ in range(max(len(classes), 2))]
    B = [0.0] * len(W)
    for x, t in zip(X.tolist(), y.tolist()):
        for c, v in enumerate(classes):
            e = 1.0 / (math.exp(-score_of(W[c], B[c], x)) + 1.0) - (1.0 if abs(t - v) < 1e-6 else 0.0)
            B[c] = step(W[c], B[c], x, e, alpha, eta)
    return W, B


@pytest.mark.parametrize("settings", [dict(max_iter=3, tol=0.0), dict(max_iter=50, tol=0.5),
                                      dict(max_iter=4, alpha=0.3, learning_rate=0.05, tol=-1.0)])
def test_regressor_fit_follows_the_steps_and_stops_from_the_second_pass(settings):
    X, y = data()
    m = core.SGDRegressor(**settings)
    m.fit(X, y)
    w, b = regressor_passes(X, y, settings["max_iter"], settings.get("alpha", 1e-4),
                            settings.get("learning_rate", 0.01), tol=settings["tol"])
    assert m.coef_.tolist() == w and m.intercept_ == b


def noisy(n=60, seed=3):
    X, y = data(n, seed=seed)
    return X, y + np.random.default_rng(seed).normal(size=n)


@pytest.mark.parametrize("tol, passes", [(1e-3, 15), (0.05, 11), (0.0, 67), (-1.0, 200)])
def test_regressor_fit_stops_after_five_passes_without_progress(tol, passes):
    # The noise keeps the mean squared error near 1, far above tol: the fit ends once five
    # passes in a row have each brought it less than tol below the best before them.
    X, y = noisy()
    m = core.SGDRegressor(max_iter=200, tol=tol)
    m.fit(X, y)
    w, b, made = regressor_passes(X, y, 200, tol=tol, count=True)
    assert made == passes
    assert m.coef_.tolist() == w and m.intercept_ == b
    if passes < 200:  # fewer passes allowed end at the same weights
        short = core.SGDRegressor(max_iter=passes, tol=tol)
        short.fit(X, y)
        assert short.coef_.tolist() == w and short.intercept_ == b
        assert m.score(X, y) > 0.9


def test_regressor_pass_counts():
    X, y = data()
    def fitted(**kw):
        m = core.SGDRegressor(**kw)
        m.fit(X, y)
        return m.coef_.tolist(), m.intercept_
    assert fitted(tol=1e9, max_iter=100) == regressor_passes(X, y, 2)
    assert fitted(tol=1e9, max_iter=1) == regressor_passes(X, y, 1)
    with pytest.raises(ValueError, match=r"^max_iter must be at least 1, got 0$"):
        core.SGDRegressor(max_iter=0)
    with pytest.raises(ValueError, match=r"^tol must be a finite number, got NaN$"):
        core.SGDRegressor(tol=float("nan"))


def test_partial_fits_continue_from_the_weights():
    X, y = data()
    whole, halves, fresh = core.SGDRegressor(), core.SGDRegressor(), core.SGDRegressor(fit_intercept=False)
    whole.partial_fit(X, y)
    halves.partial_fit(X[:15], y[:15])
    halves.partial_fit(X[15:], y[15:])
    assert whole.coef_.tolist() == halves.coef_.tolist() and whole.intercept_ == halves.intercept_
    fresh.fit(X, y + 10)  # the intercept is learned whatever fit_intercept says
    assert fresh.intercept_ > 1.0


STEP_TOO_LARGE = (r"^The coefficients (overflowed|diverged): learning_rate {} is too large a step for rows whose "
                  r"squared norm reaches [0-9.e+]+( \(the mean squared error grew from [0-9.e+-]+ to [0-9.e+]+\))?; "
                  r"lower learning_rate or scale X$")


def unit_scale(n=1000, d=20, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    return X, X @ rng.normal(size=d) + 0.1 * rng.normal(size=n)


# On unit-scale rows of 20 columns a step above about 2 / 21 overshoots every row it fits:
# one pass takes the weights to 2e4 (rate 0.1), 6e65 (0.2) or overflows them (10).
@pytest.mark.parametrize("rate", [0.1, 0.2, 10.0])
def test_a_step_too_large_for_unit_scale_rows_is_refused_by_both_fits_naming_learning_rate(rate):
    X, y = unit_scale()
    says = STEP_TOO_LARGE.format(f"{rate:g}")
    for max_iter in (1, 1000):
        fitted = core.SGDRegressor(learning_rate=rate, max_iter=max_iter, tol=-1.0)
        with pytest.raises(ValueError, match=says):
            fitted.fit(X, y)
        assert fitted.coef_ is None
    streamed = core.SGDRegressor(learning_rate=rate)
    with pytest.raises(ValueError, match=says):
        streamed.partial_fit(X, y)
    assert streamed.coef_ is None
    # A model streamed with a sound step, then given the large one, keeps its weights.
    streamed = core.SGDRegressor(learning_rate=0.01)
    streamed.partial_fit(X[:500], y[:500])
    streamed.set_params({"learning_rate": rate})
    record = streamed.__getstate__()
    with pytest.raises(ValueError, match=says):
        streamed.partial_fit(X, y)
    assert streamed.__getstate__() == record


@pytest.mark.parametrize("rate", [0.01, 0.05])
def test_a_step_below_the_bound_fits_and_streams_the_same_weights(rate):
    X, y = unit_scale()
    fitted = core.SGDRegressor(learning_rate=rate, max_iter=3, tol=-1.0)
    fitted.fit(X, y)
    streamed = core.SGDRegressor(learning_rate=rate)
    for _ in range(3):
        streamed.partial_fit(X, y)
    np.testing.assert_array_equal(fitted.coef_, streamed.coef_)
    assert fitted.score(X, y) > 0.99


def test_classifier_fit_is_one_pass_over_sorted_classes():
    X, y = labelled()
    m = core.SGDClassifier(alpha=0.01, learning_rate=0.1)
    m.fit(X, y)
    W, B = classifier_pass(X, y, [0.0, 1.0, 2.0], alpha=0.01, eta=0.1)
    assert m.classes_ == [0.0, 1.0, 2.0]
    assert m.coef_.tolist() == W and m.intercept_.tolist() == B
    assert m.score(X, y) > 0.6


def test_classifier_classes_and_rows():
    X, _ = labelled()
    m = core.SGDClassifier()
    m.partial_fit(X, np.ones(40))
    assert m.classes_ == [0.0, 1.0] and m.coef_.shape == (2, 3)
    m.fit(X[:3], np.array([2.0, 1.0, 3.0]))
    assert m.classes_ == [1.0, 2.0, 3.0] and m.coef_.shape == (3, 3)
    m.fit(X, np.full(40, 5.0))
    assert m.classes_ == [5.0] and m.coef_.shape == (2, 3) and not m.coef_[1].any()
    assert set(m.predict(X).tolist()) == {5.0}
    # Labels are equal by value: -0.0 and 0.0 are one class, the first met.
    m.fit(X[:3], np.array([0.0, -0.0, 1.0]))
    assert [math.copysign(1, c) for c in m.classes_] == [1, 1] and m.coef_.shape == (2, 3)
    m.fit(X[:3], np.array([-0.0, 0.0, 1.0]))
    assert [math.copysign(1, c) for c in m.classes_] == [-1, 1]
    rounded = np.round(0.6 * X[:, 0])  # -0.0 beside 0.0
    m.fit(X, rounded)
    assert len(m.classes_) == len(np.unique(rounded))
    m.partial_fit(X, rounded, classes=np.unique(rounded))  # the same classes
    m = core.SGDClassifier()
    m.partial_fit(X, np.zeros(40), classes=[0, 1, 2])
    assert m.classes_ == [0.0, 1.0, 2.0] and m.coef_.shape == (3, 3)
    m.partial_fit(X, np.zeros(40), classes=[0, 1, 2])  # the first call fixed the classes
    with pytest.raises(ValueError, match=r"^classes \[7\] differ from the classes \[0, 1, 2\] of the first batch"):
        m.partial_fit(X, np.zeros(40), classes=[7.0])
    assert m.classes_ == [0.0, 1.0, 2.0]
    with pytest.raises(TypeError):
        m.partial_fit(X, np.zeros(40), classes="01")


@pytest.mark.parametrize("labels", [[0.0, 2.0], [1.0, -1.0], [0.0, np.nan]])
def test_a_first_partial_fit_without_classes_refuses_other_labels(labels):
    X, _ = labelled(4)
    m = core.SGDClassifier()
    before = m.__getstate__()
    with pytest.raises(ValueError, match="(is neither 0 nor 1: give every label as classes on the first partial_fit"
                                         "|^Input contains NaN or infinity values)$"):
        m.partial_fit(X, np.array(labels * 2))
    assert m.__getstate__() == before
    m.partial_fit(X, np.array([0.0, 1.0, 1e-7, 1.0]))  # within 1e-6 of 0 and 1
    fitted = m.__getstate__()
    with pytest.raises(ValueError, match=r"^(y contains .*, which is not one of the classes \[0, 1\]|Input contains NaN)"):
        m.partial_fit(X, np.array(labels * 2))  # later calls keep the classes of the first
    assert m.__getstate__() == fitted


def classifier_with(coef, intercept, classes):
    return state_record(core.SGDClassifier(), coef=np.array(coef, float), intercept=np.array(intercept, float),
                        classes=classes)


def test_classifier_predictions_and_scores():
    ties = classifier_with([[1.0, 0.0], [1.0, 0.0], [0.0, 0.0]], [0.0, 0.0, 0.0], [3.0, 4.0, 5.0])
    X = np.array([[1.0, 0.0], [-1.0, 0.0]])
    # Equal scores choose the earlier class.
    assert ties.predict(X).tolist() == [3.0, 5.0]
    # A NaN score never wins: the row would get the first class whatever it held.
    for call in (ties.predict, lambda X: ties.score(X, np.zeros(3))):
        with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
            call(np.array([[1.0, 0.0], [-1.0, 0.0], [np.nan, 0.0]]))
    # Scores compare within 1e-6.
    assert ties.score(np.array([[1.0, 0.0]] * 2), np.array([3.0 + 1e-7, 4.0])) == 0.5


def test_regressor_scores():
    m = core.SGDRegressor(learning_rate=1e-300)  # weights that stay 0
    X = np.ones((3, 2))
    m.partial_fit(X, np.zeros(3))
    assert m.score(X, np.zeros(3)) == 1.0
    assert m.score(X, np.ones(3)) == 0.0
    assert m.score(X, np.array([0.0, 1.0, 2.0])) == 1 - 5 / 2


# ---- settings -----------------------------------------------------------------------------


def test_class_surface():
    for cls, loss in ((core.SGDRegressor, "squared_error"), (core.SGDClassifier, "log")):
        assert cls.__text_signature__ == (
            f'(loss="{loss}", penalty="l2", alpha=0.0001, l1_ratio=0.15, fit_intercept=True, max_iter=1000, '
            "tol=1e-3, learning_rate=0.01)")
        m = cls()
        assert (m.coef_, m.intercept_) == (None, None)
        cls(fit_intercept=np.bool_(False), alpha=np.float32(0.5), tol=2)
        for bad in (dict(fit_intercept=1), dict(loss=1), dict(alpha="0.1")):
            with pytest.raises(TypeError):
                cls(**bad)
        with pytest.raises(OverflowError):
            cls(max_iter=2**64)
        # A negative count is refused naming it, whether a range is declared or not.
        with pytest.raises(ValueError, match="^max_iter must be at least [01], got -1$"):
            cls(max_iter=-1)
    assert core.SGDClassifier().classes_ is None
    assert core.SGDClassifier.partial_fit.__text_signature__ == "($self, X, y, classes=None)"
    assert core.SGDRegressor.partial_fit.__text_signature__ == "($self, X, y)"


def settings(m):
    """alpha, l1_ratio, max_iter, tol, learning_rate, loss from the state record."""
    state = m.__getstate__()
    n = struct.unpack_from("<Q", state, 0)[0]
    loss = state[8:8 + n].decode()
    at = 8 + n
    at += 8 + struct.unpack_from("<Q", state, at)[0]
    alpha, l1, fit_intercept, max_iter, tol, rate = struct.unpack_from("<dd?Qdd", state, at)
    return dict(alpha=alpha, l1_ratio=l1, max_iter=max_iter, tol=tol, learning_rate=rate, loss=loss,
                fit_intercept=fit_intercept)


@both
@pytest.mark.parametrize("params, changes", [
    ({"alpha": 0.5, "max_iter": 7.0}, dict(alpha=0.5, max_iter=7)),
    ({"max_iter": 2**53 + 1, "alpha": 0}, dict(max_iter=2**53 + 1, alpha=0.0)),
    ({"max_iter": np.int64(9), "tol": 3}, dict(max_iter=9, tol=3.0)),
    ({"l1_ratio": 0.25, "learning_rate": True}, dict(l1_ratio=0.25, learning_rate=1.0)),
    ({"loss": 1.0, "fit_intercept": False, "penalty": 2.0}, dict()),
])
def test_set_params(cls, params, changes):
    m = cls()
    expected = {**settings(m), **changes}
    assert m.set_params(params) is None
    assert settings(m) == expected


@both
@pytest.mark.parametrize("max_iter", [-1, 2**64])
def test_set_params_reads_an_integer_max_iter_as_the_constructor_does(cls, max_iter):
    m = cls()
    before = settings(m)
    # A negative count is refused naming it, one past 64 bits as an overflow.
    error = ValueError if max_iter < 0 else OverflowError
    with pytest.raises(error):
        cls(max_iter=max_iter)
    with pytest.raises(error):
        m.set_params({"max_iter": max_iter})
    assert settings(m) == before


@both
@pytest.mark.parametrize(
    "params, message",
    [
        ({"alpha": 1.0}, "alpha must be in [0, 1), got 1"),
        ({"tol": 0.5, "alpha": float("nan")}, "alpha must be in [0, 1), got NaN"),
        ({"learning_rate": 0.0}, "learning_rate must be a finite number above 0, got 0"),
        ({"learning_rate": float("inf")}, "learning_rate must be a finite number above 0, got inf"),
    ],
)
def test_set_params_refuses_values_outside_the_ranges_and_changes_nothing(cls, params, message):
    m = cls()
    before = settings(m)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        m.set_params(params)
    assert settings(m) == before


@both
@pytest.mark.parametrize("max_iter", [0.5, 7.9, -1.5, float("nan"), float("inf")])
def test_set_params_refuses_a_max_iter_that_is_not_a_whole_number(cls, max_iter):
    m = cls()
    before = settings(m)
    whole = "a whole number (at least 1)" if cls is core.SGDRegressor else "a whole number"
    shown = "NaN" if max_iter != max_iter else max_iter
    with pytest.raises(ValueError, match=f"^{re.escape(f'max_iter must be {whole}, got {shown}')}$"):
        m.set_params({"max_iter": max_iter})
    with pytest.raises(OverflowError, match="^argument 'max_iter': "):
        m.set_params({"max_iter": 1e30})
    assert settings(m) == before


@both
@pytest.mark.parametrize("flag", [0, 1, 0.0, 1.0, np.float64(1.0)])
def test_set_params_takes_fit_intercept_as_the_number_a_search_passes(cls, flag):
    # A search hands True and False over as 1.0 and 0.0; the constructor still wants a bool.
    m = cls()
    before = settings(m)
    with pytest.raises(TypeError, match="^argument 'fit_intercept': "):
        cls(fit_intercept=flag)
    m.set_params({"fit_intercept": flag})
    assert settings(m) == before


@both
@pytest.mark.parametrize("flag, error, message", [
    (0.5, ValueError, "^fit_intercept must be True or False \\(1 or 0\\), got 0.5$"),
    (float("nan"), ValueError, "^fit_intercept must be True or False \\(1 or 0\\), got NaN$"),
    (2, ValueError, "^fit_intercept must be True or False \\(1 or 0\\), got 2$"),
    ("yes", TypeError, "^argument 'fit_intercept': "),
])
def test_set_params_refuses_fit_intercept_other_than_a_flag(cls, flag, error, message):
    m = cls()
    before = settings(m)
    with pytest.raises(error, match=message):
        m.set_params({"fit_intercept": flag})
    assert settings(m) == before


def test_set_params_refuses_the_regressor_a_pass_count_of_zero():
    m = core.SGDRegressor()
    for params in ({"max_iter": 0}, {"max_iter": 0.5}, {"tol": float("nan")}):
        with pytest.raises(ValueError):
            m.set_params(params)
    assert settings(m) == settings(core.SGDRegressor())
    core.SGDClassifier().set_params({"max_iter": 0, "tol": float("nan")})  # stored only


@both
@pytest.mark.parametrize("params, error", [
    ({"alpha": 0.5, "loss": "log", "tol": 9.0}, TypeError),
    ({"alpha": 0.5, "max_iter": -1}, ValueError),
    ({"alpha": 0.5, "alpah": 1.0}, ValueError),
    ({"Alpha": 2.0}, ValueError),
    ([("alpha", 1.0)], TypeError),
    ({1: 1.0}, TypeError),
    ({"loss": "log"}, TypeError),
])
def test_set_params_refusals_change_nothing(cls, params, error):
    # Each item is applied to a copy of the settings, kept only when every item is taken.
    m = cls()
    before = settings(m)
    with pytest.raises(error):
        m.set_params(params)
    assert settings(m) == before


@both
def test_set_params_names_a_key_the_class_does_not_have(cls):
    # Ignored silently, a misspelt key left a search running identical candidates.
    with pytest.raises(ValueError) as info:
        cls().set_params({"alpah": 1.0})
    assert str(info.value) == (
        f"Invalid parameter 'alpah' for {cls.__name__}: the settable parameters are alpha, l1_ratio, "
        "learning_rate, max_iter and tol (loss, penalty and fit_intercept are taken and change nothing)")


# ---- state records ------------------------------------------------------------------------


def state_record(m, coef=None, intercept=None, classes=None):
    """m's record with its fitted fields replaced; returns m restored from it."""
    state = m.__getstate__()
    fixed = len(state) - (2 if isinstance(m, core.SGDRegressor) else 3)
    out = state[:fixed]
    def array(a):
        return b"\x01\x01" + b"".join(struct.pack("<Q", s) for s in a.shape) + struct.pack("<Q", a.size) + a.tobytes()
    out += b"\x00" if coef is None else array(coef)
    out += b"\x00" if intercept is None else array(intercept)
    out += b"\x00" if classes is None else b"\x01" + struct.pack("<Q", len(classes)) + struct.pack(
        f"<{len(classes)}d", *classes)
    m.__setstate__(out)
    return m


def test_fresh_records():
    reg = core.SGDRegressor().__getstate__()
    assert reg == (struct.pack("<Q", 13) + b"squared_error" + struct.pack("<Q", 2) + b"l2"
                   + struct.pack("<dd?Qdd", 1e-4, 0.15, True, 1000, 1e-3, 0.01) + b"\x00\x00")
    assert len(reg) == 74 and len(core.SGDClassifier().__getstate__()) == 65


@both
def test_round_trips_predict_alike(cls):
    X, y = labelled()
    m = cls(loss="x", penalty="elasticnet", alpha=0.001, max_iter=5, fit_intercept=False)
    m.fit(X, y)
    copy = pickle.loads(pickle.dumps(m))
    assert copy.__getstate__() == m.__getstate__()
    np.testing.assert_array_equal(copy.predict(X), m.predict(X))
    np.testing.assert_array_equal(copy.coef_, m.coef_)
    coef = m.coef_
    coef[...] = 0.0
    np.testing.assert_array_equal(copy.coef_, m.coef_)


# ---- refused calls -------------------------------------------------------------------------


@both
def test_a_y_of_another_length_and_a_batch_of_another_width_are_refused(cls):
    X, y = labelled()
    m = cls()
    m.fit(X, y)
    before = m.__getstate__()
    for width in (2, 4):
        with pytest.raises(ValueError, match=f"^Feature mismatch: expected 3, got {width}$"):
            m.partial_fit(np.hstack([X, X])[:, :width], y)
    # Labels past the rows were once dropped silently; a score mixed the lengths.
    for call in (m.fit, m.partial_fit, m.score):
        for length in (len(y) - 1, len(y) + 2):
            with pytest.raises(ValueError, match=f"^Sample count mismatch: X has {len(y)} rows, y has {length} elements$"):
                call(X, np.resize(y, length))
        with pytest.raises(ValueError, match="^Input array is empty$"):
            call(X[:0], y[:0])
    assert m.__getstate__() == before


@both
@pytest.mark.parametrize("width", [0, 2])
def test_predict_and_score_refuse_a_narrower_X(cls, width):
    X, y = labelled()
    m = cls()
    m.fit(X, y)
    before = m.__getstate__()
    for call in (lambda: m.predict(X[:, :width]), lambda: m.score(X[:, :width], y)):
        with pytest.raises(ValueError, match=f"^Feature mismatch: expected 3, got {width}$"):
            call()
    assert m.__getstate__() == before


def test_classifier_fit_refuses_nan_labels():
    m = core.SGDClassifier()
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        m.fit(np.zeros((2, 1)), np.array([1.0, np.nan]))
    assert m.coef_ is None


@pytest.mark.parametrize("coef, intercept, classes", [
    ([[1.0], [2.0]], [0.0], [0.0, 1.0]),
    ([[1.0], [2.0]], [0.0, 0.0], [0.0, 1.0, 2.0]),
    ([[1.0], [2.0]], None, [0.0, 1.0]),
    ([[1.0], [2.0]], [0.0, 0.0], None),
])
def test_inconsistent_restored_classifiers(coef, intercept, classes):
    m = state_record(core.SGDClassifier(), np.array(coef), None if intercept is None else np.array(intercept),
                     classes)
    before = m.__getstate__()
    for call in (lambda: m.predict(np.zeros((1, 1))), lambda: m.score(np.zeros((1, 1)), np.zeros(1))):
        with pytest.raises(ValueError, match="^Inconsistent model state$"):
            call()
    if intercept is not None and len(intercept) != len(coef) or len(classes or []) > len(coef):
        with pytest.raises(ValueError, match="^Inconsistent model state$"):
            m.partial_fit(np.zeros((1, 1)), np.zeros(1))
    assert m.__getstate__() == before


def test_a_classifier_without_classes():
    m = classifier_with([[1.0], [2.0]], [0.0, 0.0], [])
    with pytest.raises(ValueError, match="^Model has no classes$"):
        m.predict(np.zeros((1, 1)))
    assert m.predict(np.zeros((0, 1))).shape == (0,)
    with pytest.raises(ValueError, match=r"^y contains 1, which is not one of the classes \[\]$"):
        m.partial_fit(np.ones((1, 1)), np.ones(1))  # no class to train
    assert m.coef_.tolist() == [[1.0], [2.0]]
