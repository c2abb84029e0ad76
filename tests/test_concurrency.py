"""Several Python threads on the module at once.

Calls on one object that another call holds fail with the borrow errors and
nothing else; objects fitted side by side come out as when fitted one after
the other; and no mix of calls crashes.
"""

import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import velmoran._core as core
from conftest import UNDER_SANITIZER
from registry import ENTRIES, _lock_free_data, _many_docs, by_name, methods_reading_a_matrix, parameters

THREADS = 4
BORROW_ERRORS = {"Already borrowed", "Already mutably borrowed"}


def in_threads(task, count=THREADS):
    """Runs task(i) for i in range(count), each on its own thread, all released at once."""
    start = threading.Barrier(count)

    def run(i):
        start.wait()
        return task(i)

    with ThreadPoolExecutor(count) as pool:
        return list(pool.map(run, range(count)))


def outcome(call, obj):
    """"ok" when call(obj) returns, the message of a borrow error otherwise."""
    try:
        call(obj)
        return "ok"
    except RuntimeError as error:
        if str(error) not in BORROW_ERRORS:
            raise
        return str(error)


PICKLING = [e for e in ENTRIES if e.pickles]
LOCK_FREE = [e for e in ENTRIES if e.lock_free]


def state_of(entry, obj):
    return obj.__getstate__() if entry.pickles else None


@pytest.mark.parametrize("entry", ENTRIES, ids=by_name)
def test_objects_fitted_at_once_match_objects_fitted_in_turn(entry):
    def fit_and_use(_):
        obj = entry.fitted()
        return state_of(entry, obj), entry.use(obj)

    one_after_another = [fit_and_use(i) for i in range(THREADS)]
    side_by_side = in_threads(fit_and_use)
    for (state, used), (expected_state, expected_used) in zip(side_by_side, one_after_another):
        assert state == expected_state
        np.testing.assert_equal(used, expected_used)


@pytest.mark.parametrize("entry", ENTRIES, ids=by_name)
def test_readers_share_one_object(entry):
    obj = entry.fitted()
    expected = entry.use(obj)
    for used in in_threads(lambda _: [entry.use(obj) for _ in range(20)]):
        for result in used:
            np.testing.assert_equal(result, expected)


@pytest.mark.parametrize("entry", PICKLING, ids=by_name)
def test_writers_among_readers_get_borrow_errors_or_succeed(entry):
    obj = entry.fitted()
    state = obj.__getstate__()
    expected = entry.use(obj)

    def read(o):
        np.testing.assert_equal(entry.use(o), expected)

    def write(o):
        o.__setstate__(state)

    # Even threads read, odd ones rewrite the object with the state it already has.
    in_threads(lambda i: [outcome(write if i % 2 else read, obj) for _ in range(50)])
    # No borrow outlives its call.
    obj.__setstate__(state)
    assert obj.__getstate__() == state


def hammer_while_running(long_call, obj, short_calls):
    """Runs long_call(obj) on one thread while THREADS others keep making the
    short calls on obj; returns the set of (short call index, outcome) seen.

    The long call and the hammering threads are released together, and the
    hammering goes on until the long call has returned, so on a busy machine
    the short calls still meet it running. A long call refused because a short
    one held the object is retried once no short call is in flight: readers
    that release the interpreter lock hold their borrow while they wait to take
    it back, so without the pause they could keep a writer out for good."""
    seen = set()
    done = threading.Event()
    gate = threading.Condition()
    paused, in_flight = False, 0

    def hammer():
        nonlocal in_flight
        while not done.is_set():
            with gate:
                gate.wait_for(lambda: not paused)
                in_flight += 1
            try:
                for k, call in enumerate(short_calls):
                    seen.add((k, outcome(call, obj)))
            finally:
                with gate:
                    in_flight -= 1
                    gate.notify_all()

    def run_long_call():
        nonlocal paused
        try:
            while outcome(long_call, obj) != "ok":
                with gate:
                    paused = True
                    gate.wait_for(lambda: in_flight == 0)
                    paused = False
                    gate.notify_all()
        finally:
            done.set()

    in_threads(lambda i: run_long_call() if i == THREADS else hammer(), THREADS + 1)
    return seen


lock_free = pytest.mark.parametrize(
    "entry",
    LOCK_FREE or [pytest.param(None, id="none", marks=pytest.mark.skip(reason="no call releases the lock yet"))],
    ids=by_name,
)


@lock_free
def test_calls_into_a_running_exclusive_call_get_borrow_errors(entry):
    calls = entry.lock_free()
    obj = calls.make()
    # Without a lock-free reader, __getstate__ stands for the readers; a class with
    # neither (every method exclusive, no pickling) is hammered by writers only.
    reader = calls.shared or (lambda o: o.__getstate__())
    has_reader = calls.shared is not None or hasattr(type(obj), "__setstate__")
    seen = hammer_while_running(calls.exclusive, obj, [reader if has_reader else calls.exclusive, calls.exclusive])
    assert (0, "Already mutably borrowed" if has_reader else "Already borrowed") in seen
    assert (1, "Already borrowed") in seen
    assert {result for _, result in seen} <= {"ok", "Already borrowed", "Already mutably borrowed"}


@lock_free
def test_readers_join_a_running_shared_call_and_writers_get_borrow_errors(entry):
    calls = entry.lock_free()
    if calls.shared is None:
        pytest.skip("every lock-free call of the class is exclusive")
    obj = calls.make()
    seen = hammer_while_running(calls.shared, obj, [calls.shared, calls.exclusive])
    assert (0, "ok") in seen
    assert (1, "Already borrowed") in seen


# ---- reads of X on one shared object ---------------------------------------------------------

SHARED_READERS = 8


def x_readers(entry):
    """The methods of a fitted object that read a sample matrix X and need nothing
    besides: predict, predict_proba, transform, ... (partial_fit excluded)."""
    names = []
    for name in methods_reading_a_matrix(entry):
        params = parameters(getattr(entry.cls, name))
        if name != "partial_fit" and params[0].name == "X" and all(p.default is not p.empty for p in params[1:]):
            names.append(name)
    return names


def _reads_of(entry):
    """(entry, method name) for every X reader of a class fitted on a float matrix."""
    if not entry.fit_takes_X or not entry.fit_args:
        return []
    return [pytest.param(entry, name, id=f"{entry.name}.{name}") for name in x_readers(entry)]


X_READS = [case for entry in ENTRIES for case in _reads_of(entry)]


def test_every_family_has_x_readers():
    # The discovery finds the readers users call most; a change of the signature
    # texts that hid them would empty the table below.
    found = {param.id for param in X_READS}
    for expected in (
        "HistGradientBoostingClassifier.predict_proba",
        "RandomForestRegressor.predict",
        "StandardScaler.transform",
    ):
        assert expected in found


@pytest.mark.parametrize("entry, name", X_READS)
def test_x_readers_on_one_object_from_many_threads_match_serial_calls(entry, name):
    obj = entry.fitted()
    X = np.asarray(entry.fit_args()[0])
    # Enough rows that calls without the interpreter lock overlap.
    X = np.ascontiguousarray(np.tile(X, (max(1, 2000 // max(len(X), 1)), 1)))
    read = getattr(obj, name)
    # The fit's X, else what another reader makes of it (inverse_transform reads transform's output).
    inputs = [X] + [getattr(obj, other)(X) for other in x_readers(entry) if other.startswith("transform")]
    for X in inputs:
        try:
            expected = read(X)
            break
        except (ValueError, TypeError):
            continue
    else:
        pytest.fail(f"{name} reads none of {len(inputs)} inputs")
    results = in_threads(lambda _: [read(X) for _ in range(10)], SHARED_READERS)
    for per_thread in results:
        for result in per_thread:
            np.testing.assert_equal(result, expected)


def _k_neighbors(cls):
    X, y = _lock_free_data(400_000, cols=12)
    model = cls(5, "distance", "brute")
    model.fit(X, (y > 0).astype(np.int64) if cls is core.KNeighborsClassifier else y)
    return model, X[:3000]


def _pca():
    X, _ = _lock_free_data(30_000, cols=400)
    model = core.PCA(n_components=5, random_state=0)
    model.fit(X[:100])
    return model, X


def _vectorizer(cls):
    return cls(), [_many_docs(seed=seed) for seed in range(2)]


_FEW = np.ones((6, 12))

# Calls that run without the lock besides the pair in each class's LockFreeCalls,
# as name: (make, returning an object and data; the long call on them; a short
# call; the short call's borrow error while the long one runs).
MORE_LOCK_FREE = {
    "KNeighborsClassifier.predict": (lambda: _k_neighbors(core.KNeighborsClassifier), lambda m, X: m.predict(X),
                                     lambda m: m.fit(_FEW, np.arange(6)), "Already borrowed"),
    "KNeighborsClassifier.predict_proba": (lambda: _k_neighbors(core.KNeighborsClassifier),
                                           lambda m, X: m.predict_proba(X), lambda m: m.fit(_FEW, np.arange(6)),
                                           "Already borrowed"),
    "KNeighborsRegressor.predict": (lambda: _k_neighbors(core.KNeighborsRegressor), lambda m, X: m.predict(X),
                                    lambda m: m.fit(_FEW, np.ones(6)), "Already borrowed"),
    "KNeighborsRegressor.kneighbors": (lambda: _k_neighbors(core.KNeighborsRegressor), lambda m, X: m.kneighbors(X),
                                       lambda m: m.fit(_FEW, np.ones(6)), "Already borrowed"),
    "PCA.fit_transform": (_pca, lambda p, X: p.fit_transform(X), lambda p: p.transform(np.ones((2, 400))),
                          "Already mutably borrowed"),
    "PCA.inverse_transform": (_pca, lambda p, X: [p.inverse_transform(X[:, :5]) for _ in range(5)],
                              lambda p: p.fit(np.ones((6, 400))), "Already borrowed"),
    "CountVectorizer.fit": (lambda: _vectorizer(core.CountVectorizer), lambda v, docs: [v.fit(d) for d in docs],
                            lambda v: v.transform(["w1"]), "Already mutably borrowed"),
    "TfidfVectorizer.fit": (lambda: _vectorizer(core.TfidfVectorizer), lambda v, docs: [v.fit(d) for d in docs],
                            lambda v: v.transform(["w1"]), "Already mutably borrowed"),
}


@pytest.mark.parametrize("name", MORE_LOCK_FREE)
def test_other_threads_run_into_each_lock_free_call(name):
    make, long_call, short_call, error = MORE_LOCK_FREE[name]
    obj, data = make()
    seen = hammer_while_running(lambda o: long_call(o, data), obj, [short_call])
    assert (0, error) in seen


# ---- a small call beside another thread's long fit ------------------------------------------


def test_a_small_call_does_not_wait_for_another_threads_fit():
    # Two trees of about a second each for every processor: every worker has a tree in
    # hand throughout the fit, so a predict that had to wait for a worker to finish
    # one would take about that long.
    rows = 20_000 if UNDER_SANITIZER else 200_000
    rng = np.random.default_rng(0)
    X = rng.normal(size=(rows, 20))
    y = X[:, 0] + X[:, 1] * X[:, 2]
    small = core.RandomForestClassifier(n_estimators=20, random_state=0)
    small.fit(X[:500], (y[:500] > 0).astype(float))
    row = X[:1].copy()
    expected = small.predict(row)
    big = core.RandomForestRegressor(n_estimators=2 * len(os.sched_getaffinity(0)), random_state=0)
    fitting = threading.Thread(target=big.fit, args=(X, y))
    fitting.start()
    waits = []
    while fitting.is_alive():
        start = time.perf_counter()
        np.testing.assert_equal(small.predict(row), expected)
        waits.append(time.perf_counter() - start)
        time.sleep(0.001)  # as a service between requests
    fitting.join()
    # Generous: a loaded machine may hold a thread back for a while; a tree takes seconds.
    assert max(waits) < 0.5, f"{len(waits)} predicts, the slowest {max(waits):.3f} s"
