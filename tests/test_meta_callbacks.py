"""Exceptions raised by the estimators written in Python that the meta-estimators
drive, from every callback of every such class in the registry: an interrupt, an
exit or MemoryError reaches the caller as itself, with its traceback; any other
exception becomes the class's ValueError with the original as __cause__. The
class calls back no more once a callback failed, and a failed call leaves it
as it was."""

import copy
import re
import signal
import time

import numpy as np
import pytest

import python_estimators
from python_estimators import Plan, Planned, StrictKeywords
from registry import ENTRIES, by_name

import velmoran._core as core

DRIVERS = [e for e in ENTRIES if e.drives]

UNCHANGED = [KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError]
WRAPPED = [ValueError, RuntimeError]


def test_every_class_taking_an_estimator_is_driven():
    takes_estimator = {e.name for e in ENTRIES if e.signature and re.search(r"\bestimator\b", e.signature)}
    assert takes_estimator == {e.name for e in DRIVERS}


def fit(entry, model):
    return getattr(model, entry.fit)(*entry.fit_args())


def calls_of(entry, step, fitted):
    """The callbacks `step` ("fit" or "use") makes, with how often."""
    plan = Plan()
    model = entry.drives(Planned(plan))
    if fitted or step == "use":
        fit(entry, model)
    plan.arm(None, None)
    fit(entry, model) if step == "fit" else entry.use(model)
    return dict(plan.calls)


@pytest.mark.parametrize("entry", DRIVERS, ids=by_name)
def test_the_registry_names_every_callback(entry):
    made = set(calls_of(entry, "fit", False)) | set(calls_of(entry, "use", True))
    assert made == set(entry.callbacks)


def held(model):
    """What a failed call must leave: the values of the public attributes, held
    objects by identity."""
    out = {}
    for name in dir(model):
        value = getattr(model, name)
        if name.startswith("_") or callable(value):
            continue
        if isinstance(value, list):
            value = [id(v) for v in value]
        elif not isinstance(value, (int, float, str, type(None))):
            value = id(value)
        out[name] = repr(value)
    return out


def snapshot(entry, model):
    try:
        read = repr(entry.use(model))
    except (ValueError, AttributeError) as error:  # not fitted
        read = repr(error)
    return read, held(model)


def frames(traceback):
    while traceback is not None:
        yield traceback.tb_frame
        traceback = traceback.tb_next


def raised_in_estimator(error, position):
    method = "__deepcopy__" if position == "deepcopy" else "__signature__" if "signature" in position else position
    return any(
        f.f_code.co_name == method and f.f_code.co_filename == python_estimators.__file__
        for f in frames(error.__traceback__)
    )


def cases():
    for entry in DRIVERS:
        for position in entry.callbacks:
            for kind in UNCHANGED + WRAPPED:
                for fitted in (False, True):
                    if fitted or position in calls_of(entry, "fit", False):
                        name = f"{entry.name}-{position}-{kind.__name__}-{'fitted' if fitted else 'unfitted'}"
                        yield pytest.param(entry, position, kind, fitted, id=name)


@pytest.mark.parametrize("entry, position, kind, fitted", list(cases()))
def test_callback_exception(entry, position, kind, fitted):
    plan = Plan()
    model = entry.drives(Planned(plan))
    if fitted:
        fit(entry, model)
    before = snapshot(entry, model)
    step = "fit" if position in calls_of(entry, "fit", fitted) else "use"
    count = calls_of(entry, step, fitted)[position]
    raised = kind("boom")
    plan.arm(position, raised, at=min(2, count))  # past the first call where there is a second

    call = (lambda: fit(entry, model)) if step == "fit" else (lambda: entry.use(model))
    if kind in WRAPPED and "signature" in position:
        call()  # an unreadable signature is read as taking one dict of settings
        return
    with pytest.raises(BaseException) as caught:
        call()
    error = caught.value
    if kind in UNCHANGED:
        assert error is raised
    else:
        text = "Failed to deepcopy estimator" if position == "deepcopy" else "Python error"
        assert type(error) is ValueError and str(error) == f"{text}: {kind.__name__}: boom"
        assert error.__cause__ is raised
    assert raised_in_estimator(raised, position)
    assert plan.after_raising == [], "a callback ran after one had failed"
    plan.disarm()
    assert snapshot(entry, model) == before


class NativeFit:
    """An estimator whose fit is a native method, which runs no Python code and so
    no signal handler: a signal arriving in it is still pending when it returns."""

    def __init__(self, model, copies):
        self.model, self.copies, self.fit, self.predict = model, copies, model.fit, model.predict

    def __deepcopy__(self, memo):
        self.copies.append(time.monotonic())
        return NativeFit(copy.deepcopy(self.model), self.copies)


@pytest.fixture
def alarm():
    """Sets a SIGALRM after the given seconds whose handler raises KeyboardInterrupt
    and records where it ran."""
    ran = []

    def handler(signum, frame):
        ran.append(frame.f_code.co_name if frame else None)
        raise KeyboardInterrupt("alarm")

    previous = signal.signal(signal.SIGALRM, handler)
    yield lambda seconds: signal.setitimer(signal.ITIMER_REAL, seconds), ran
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def test_signal_during_a_native_fit_stops_before_the_next_callback(alarm):
    """Ctrl-C during one column's native fit: the signal is seen before the next
    column's copy is made, and the model stays unfitted."""
    set_alarm, ran = alarm
    rng = np.random.default_rng(0)
    X, Y = rng.normal(size=(4000, 10)), rng.normal(size=(4000, 12))
    copies = []
    model = core.MultiOutputRegressor(NativeFit(core.RandomForestRegressor(n_estimators=40, random_state=0), copies))
    set_alarm(0.05)
    with pytest.raises(KeyboardInterrupt) as caught:
        model.fit(X, Y)
        time.sleep(5)  # not reached: the alarm came in the fit
    assert str(caught.value) == "alarm" and ran and ran[0] != "__deepcopy__"
    assert len(copies) < Y.shape[1], "the fit went on after the signal"
    assert model.estimators == []
    with pytest.raises(ValueError, match="^Estimator not fitted$"):
        model.predict(X)


class Slow(StrictKeywords):
    """A keyword estimator whose steps take a little while, for a signal to land in any of them."""

    def partial_fit(self, X, y, classes=None):
        time.sleep(0.002)
        super().partial_fit(X, y)

    def score(self, X, y):
        time.sleep(0.002)
        return super().score(X, y)


def test_an_interrupt_at_any_moment_of_a_search_reaches_the_caller(alarm):
    """Ctrl-C at random moments of a search over a keyword estimator: every try
    ends in the KeyboardInterrupt itself, never lost, never another error."""
    set_alarm, ran = alarm
    rng = np.random.default_rng(1)
    X, y = rng.normal(size=(200, 3)), rng.normal(size=200)
    grid = [{"bias": float(b)} for b in range(9)]
    started = time.monotonic()
    core.SuccessiveHalvingSearchCV(Slow(), grid, 10).fit(X, y)
    took = time.monotonic() - started
    for delay in rng.uniform(0, took, size=30):
        search = core.SuccessiveHalvingSearchCV(Slow(), grid, 10)
        set_alarm(max(delay, 1e-4))
        with pytest.raises(KeyboardInterrupt):
            search.fit(X, y)
            time.sleep(took + 2)  # an interrupt lost in the fit would leave the test waiting here
