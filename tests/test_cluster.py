"""KMeans: seeded k-means++ runs refined by Lloyd iterations, on dense rows and on
compressed sparse rows, checked against a plain Python model of the same steps."""

import math
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import velmoran._core as core
from reference_rng import MASK, SeededStream

INF = math.inf


# ---- a Python model of a fit ---------------------------------------------------------------


def squared_distance(a, b, start):
    total = start
    for x, c in zip(a, b):
        total += (x - c) * (x - c)
    return total


def reference_start(X, k, rng):
    n, d = len(X), len(X[0])
    C = [[0.0] * d for _ in range(k)]
    C[0] = list(X[rng.bounded64(n)])
    nearest = [INF] * n
    for s in range(1, k):
        for i in range(n):
            q = squared_distance(X[i], C[s - 1], -0.0)
            if q < nearest[i]:
                nearest[i] = q
        total = -0.0
        for m in nearest:
            total += m
        chosen = n - 1
        if total != 0.0:
            threshold, running = rng.unit() * total, 0.0
            for i in range(n):
                running += nearest[i]
                if running >= threshold:
                    chosen = i
                    break
        else:
            chosen = rng.bounded64(n)
        C[s] = list(X[chosen])
    return C


def reference_assign(X, C):
    labels, inertia = [], 0.0
    for x in X:
        best, label = INF, 0
        for c, centre in enumerate(C):
            q = squared_distance(x, centre, 0.0)
            if q < best:
                best, label = q, c
        labels.append(label)
        inertia += best
    return labels, inertia


def reference_run(X, k, max_iter, tol, seed):
    d = len(X[0])
    C = reference_start(X, k, SeededStream(seed))
    t = 0
    while True:
        labels, inertia = reference_assign(X, C)
        N, counts = [[0.0] * d for _ in range(k)], [0] * k
        for x, label in zip(X, labels):
            counts[label] += 1
            N[label] = [s + v for s, v in zip(N[label], x)]
        N = [[v / counts[c] for v in row] if counts[c] else row for c, row in enumerate(N)]
        shift = 0.0
        for old, new in zip(C, N):
            q = squared_distance(old, new, -0.0)
            if q > shift:
                shift = q
        C, t = N, t + 1
        if shift <= tol or t >= max_iter:
            return labels, inertia, t, C


def reference_fit(X, n_clusters=8, max_iter=300, tol=1e-4, n_init=10, random_state=None):
    X = np.asarray(X).tolist()
    best, best_inertia = None, INF
    for r in range(n_init):
        run = reference_run(X, n_clusters, max_iter, tol, ((random_state or 0) + r) & MASK)
        if run[1] < best_inertia:
            best, best_inertia = run, run[1]
    return best


def fitted_fields(model):
    return model.labels_, model.inertia_, model.n_iter_, model.cluster_centers_


def blobs(n=60, d=3, seed=0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=4.0, size=(4, d))
    return centres[rng.integers(0, 4, size=n)] + rng.normal(size=(n, d))


# ---- dense fit --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "params",
    [
        dict(n_clusters=1, n_init=1),
        dict(n_clusters=3, n_init=3, random_state=7),
        dict(n_clusters=5, n_init=2, random_state=2**64 - 1),  # run seeds wrap past 2^64 - 1
        dict(n_clusters=4, n_init=4, max_iter=2, tol=-1.0),
        dict(n_clusters=6, n_init=1, tol=1e3),
    ],
)
def test_fit_follows_the_reference_exactly(params):
    X = blobs()
    labels, inertia, n_iter, centres = reference_fit(X, **params)
    model = core.KMeans(**params)
    assert model.fit_predict(X).tolist() == labels
    assert model.labels_.dtype == np.uint64 and model.labels_.tolist() == labels
    assert model.inertia_ == inertia and model.n_iter_ == n_iter
    assert model.cluster_centers_.tolist() == centres


def test_same_settings_give_the_same_fit_and_none_seeds_as_zero():
    X = blobs(seed=1)
    a, b, c = core.KMeans(n_clusters=4), core.KMeans(n_clusters=4), core.KMeans(n_clusters=4, random_state=0)
    for model in (a, b, c):
        model.fit(X)
    for fields in (fitted_fields(b), fitted_fields(c)):
        assert [np.array_equal(x, y) for x, y in zip(fitted_fields(a), fields)] == [True] * 4


def test_unfitted_properties_are_none():
    assert fitted_fields(core.KMeans()) == (None, None, None, None)


DISTINCT = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 3.0]])
EQUAL = np.full((5, 2), 2.0)


@pytest.mark.parametrize(
    "X, params, expected",
    [
        # every row becomes a centre
        (DISTINCT, dict(n_clusters=3), dict(inertia=0.0, n_iter=1)),
        # later starts drawn as plain indices; the empty centres become zero in the first update
        (EQUAL, dict(n_clusters=3), dict(inertia=0.0, n_iter=2, labels=[0] * 5, centers=[[2.0, 2.0], [0, 0], [0, 0]])),
        (blobs(), dict(n_clusters=3, max_iter=0), dict(n_iter=1)),
        (blobs(), dict(n_clusters=3, max_iter=0, tol=-1.0), dict(n_iter=1)),
        (blobs(), dict(n_clusters=3, max_iter=7, tol=-1.0), dict(n_iter=7)),
        (blobs(), dict(n_clusters=3, n_init=0), dict(inertia=INF, n_iter=0, labels=None, centers=None)),
    ],
)
def test_edge_cases(X, params, expected):
    model = core.KMeans(**params)
    model.fit(X)
    if "inertia" in expected:
        assert model.inertia_ == expected["inertia"]
    assert model.n_iter_ == expected["n_iter"]
    for key, value in (("labels", model.labels_), ("centers", model.cluster_centers_)):
        if key in expected:
            assert (value if value is None else value.tolist()) == expected[key]


def test_without_a_kept_run_there_is_nothing_to_predict_or_return():
    X = blobs()
    model = core.KMeans(n_clusters=3, n_init=0)
    model.fit(X)
    with pytest.raises(ValueError, match="^KMeans is not fitted yet$"):
        model.predict(X)
    with pytest.raises(ValueError, match="no labels to return"):
        model.fit_predict(X)
    assert fitted_fields(model) == (None, INF, 0, None)


def test_predict_labels_new_rows_with_the_nearest_centre():
    X = blobs()
    model = core.KMeans(n_clusters=4, random_state=3)
    model.fit(X)
    new = blobs(seed=5)
    labels = model.predict(new)
    assert labels.dtype == np.uint64
    assert labels.tolist() == reference_assign(new.tolist(), model.cluster_centers_.tolist())[0]
    assert model.predict(np.empty((0, 3))).dtype == np.uint64 and len(model.predict(np.empty((0, 3)))) == 0


@pytest.mark.parametrize(
    "layout",
    [np.asfortranarray, lambda X: np.repeat(X, 2, axis=1)[:, ::2], lambda X: np.repeat(X, 2, axis=0)[::2], np.flipud],
    ids=["fortran", "column-slice", "row-slice", "negative-stride"],
)
def test_any_layout_gives_the_row_major_result(layout):
    X = blobs(n=200, d=5)
    ordered, other = core.KMeans(n_clusters=4, n_init=2), core.KMeans(n_clusters=4, n_init=2)
    ordered.fit(np.ascontiguousarray(layout(X)))
    other.fit(layout(X))
    assert [np.array_equal(x, y) for x, y in zip(fitted_fields(ordered), fitted_fields(other))] == [True] * 4
    assert np.array_equal(ordered.predict(X), other.predict(np.asfortranarray(X)))


# ---- messages ---------------------------------------------------------------------------------

NOT_FINITE = "Input contains NaN or infinity values"


def with_value(value, X=None):
    X = blobs(n=10) if X is None else X.copy()
    X[3, 1] = value
    return X


@pytest.mark.parametrize(
    "params, X, message",
    [
        (dict(), np.empty((0, 3)), "Input array is empty"),
        (dict(), np.empty((4, 0)), "Input array is empty"),
        (dict(n_clusters=0), np.empty((0, 3)), "Input array is empty"),
        (dict(n_clusters=20), with_value(np.nan), NOT_FINITE),  # values before the row count
        (dict(n_clusters=2), with_value(-np.inf), NOT_FINITE),
        (dict(n_clusters=11), blobs(n=10), "n_samples=10 should be >= n_clusters=11"),
        (dict(n_clusters=0), blobs(n=10), "n_clusters=0 should be >= 1"),
        (dict(n_clusters=0, n_init=0), blobs(n=10), "n_clusters=0 should be >= 1"),
    ],
)
def test_fit_refusals_leave_the_model_unchanged(params, X, message):
    model = core.KMeans(**params)
    for fit in (model.fit, model.fit_predict):
        with pytest.raises(ValueError, match=f"^{message}$"):
            fit(X)
        assert fitted_fields(model) == (None, None, None, None)


def test_a_failed_fit_keeps_the_earlier_fit():
    model = core.KMeans(n_clusters=3, random_state=1)
    model.fit(blobs())
    before = fitted_fields(model)
    with pytest.raises(ValueError):
        model.fit(with_value(np.nan))
    assert [np.array_equal(x, y) for x, y in zip(before, fitted_fields(model))] == [True] * 4


@pytest.mark.parametrize(
    "X, message",
    [
        (with_value(np.nan, np.zeros((4, 5))), NOT_FINITE),  # values before the column count
        (np.zeros((4, 2)), "Feature mismatch: expected 3, got 2"),
        (np.zeros((0, 2)), "Feature mismatch: expected 3, got 2"),
    ],
)
def test_predict_refusals(X, message):
    model = core.KMeans(n_clusters=2)
    with pytest.raises(ValueError, match="^KMeans is not fitted yet$"):
        model.predict(X)
    model.fit(blobs(n=10))
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.predict(X)


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(n_clusters=-1), OverflowError),
        (dict(max_iter=2.5), TypeError),
        (dict(tol="small"), TypeError),
        (dict(random_state=2**64), OverflowError),
        (dict(random_state=-1), OverflowError),
    ],
)
def test_constructor_converts_only(kwargs, error):
    with pytest.raises(error):
        core.KMeans(**kwargs)


def test_constructor_does_not_validate():
    model = core.KMeans(0, 0, -1.0, 0, 2**64 - 1)
    assert fitted_fields(model) == (None, None, None, None)


# ---- pool size --------------------------------------------------------------------------------


def fits_on_many_rows():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(20_000, 6))
    model = core.KMeans(n_clusters=12, n_init=3, max_iter=20)
    model.fit(X)
    return [np.asarray(f).tobytes() for f in fitted_fields(model)] + [model.predict(X[::-1]).tobytes()]


def test_results_do_not_depend_on_the_pool_size():
    script = (
        "import pickle, sys; sys.path.insert(0, %r); import test_cluster as t; "
        "sys.stdout.buffer.write(pickle.dumps(t.fits_on_many_rows()))"
    ) % os.path.dirname(__file__)
    env = {**os.environ, "VELMORAN_NUM_THREADS": "1"}
    alone = pickle.loads(subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, check=True).stdout)
    assert alone == fits_on_many_rows()
