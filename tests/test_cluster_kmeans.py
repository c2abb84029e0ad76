"""KMeans: seeded k-means++ runs refined by Lloyd iterations, on dense rows and on
compressed sparse rows, checked against a plain Python model of the same steps."""

import math
import os
import re

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool
from reference_rng import MASK, SeededStream

INF = math.inf


# ---- a Python model of a fit ---------------------------------------------------------------


def squared_distance(a, b, start):
    total = start
    for x, c in zip(a, b):
        total += (x - c) * (x - c)
    return total


def expanded_distance(x, c, start=None):
    """The sparse form: x's stored values are its non-zero ones (NaN included)."""
    stored = [(j, v) for j, v in enumerate(x) if v != 0.0]
    xsq, dot, csq = 0.0, 0.0, 0.0
    for _, v in stored:
        xsq += v * v
    for j, v in stored:
        dot += v * c[j]
    for v in c:
        csq += v * v
    distance = (xsq - (dot + dot)) + csq
    return 0.0 if distance < 0.0 else distance


def reference_start(X, k, rng, distance):
    n, d = len(X), len(X[0])
    C = [[0.0] * d for _ in range(k)]
    C[0] = list(X[rng.bounded64(n)])
    nearest = [INF] * n
    for s in range(1, k):
        for i in range(n):
            q = distance(X[i], C[s - 1], -0.0)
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


def reference_assign(X, C, distance=squared_distance):
    labels, inertia = [], 0.0
    for x in X:
        best, label = INF, 0
        for c, centre in enumerate(C):
            q = distance(x, centre, 0.0)
            if q < best:
                best, label = q, c
        labels.append(label)
        inertia += best
    return labels, inertia


def reference_run(X, k, max_iter, tol, seed, distance):
    d = len(X[0])
    C = reference_start(X, k, SeededStream(seed), distance)
    t = 0
    while True:
        labels, inertia = reference_assign(X, C, distance)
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


def reference_fit(X, n_clusters=8, max_iter=300, tol=1e-4, n_init=10, random_state=None, distance=squared_distance):
    X = np.asarray(X).tolist()
    best, best_inertia = None, INF
    for r in range(n_init):
        run = reference_run(X, n_clusters, max_iter, tol, ((random_state or 0) + r) & MASK, distance)
        if run[1] < best_inertia:
            best, best_inertia = run, run[1]
    return best


def fitted_fields(model):
    return model.labels_, model.inertia_, model.n_iter_, model.cluster_centers_


def csr(X, shift=0):
    """The five sparse arguments of a dense matrix (its non-zero values stored), offsets counted from `shift`."""
    X = np.asarray(X)
    stored = X != 0.0
    indptr = np.concatenate([[0], np.cumsum(stored.sum(axis=1))]).astype(np.uint64) + np.uint64(shift)
    return X[stored].astype(np.float64), np.nonzero(stored)[1].astype(np.uint64), indptr, X.shape[0], X.shape[1]


def sparse_blobs(n=60, d=6, seed=0):
    X = blobs(n, d, seed)
    return np.where(np.abs(X) < 1.5, 0.0, X)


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
        dict(n_clusters=4, n_init=4, max_iter=2, tol=0.0),  # stopped by max_iter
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
        (blobs(), dict(n_clusters=3, max_iter=1), dict(n_iter=1)),
        # tol=0 stops only where no centre moves (after 4 iterations here): max_iter stops first
        (blobs(), dict(n_clusters=3, max_iter=2, tol=0.0), dict(n_iter=2)),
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


# Every pair of rows is farther apart than a float64 squares: no run has a finite inertia.
FAR = np.array([[1e308, 0.0], [-1e308, 0.0], [0.0, 1e308]])


def test_without_a_kept_run_there_is_nothing_to_predict_or_return():
    model = core.KMeans(n_clusters=2)
    model.fit(FAR)
    assert fitted_fields(model) == (None, INF, 0, None)
    with pytest.raises(ValueError, match="^KMeans is not fitted yet$"):
        model.predict(FAR)
    with pytest.raises(ValueError, match="no labels to return"):
        model.fit_predict(FAR)
    assert fitted_fields(model) == (None, INF, 0, None)


def test_a_fit_predict_that_keeps_no_run_keeps_the_earlier_fit():
    model = core.KMeans(n_clusters=2, random_state=1)
    model.fit(blobs())
    before = fitted_fields(model)
    with pytest.raises(ValueError, match="no labels to return"):
        model.fit_predict(FAR)
    after = fitted_fields(model)
    assert after[1:3] == before[1:3]
    for a, b in ((after[0], before[0]), (after[3], before[3])):
        np.testing.assert_array_equal(a, b)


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
        (dict(n_clusters=20), with_value(np.nan), NOT_FINITE),  # values before the row count
        (dict(n_clusters=2), with_value(-np.inf), NOT_FINITE),
        (dict(n_clusters=11), blobs(n=10), "n_samples=10 should be >= n_clusters=11"),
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
        (dict(max_iter=2.5), TypeError),
        (dict(tol="small"), TypeError),
        (dict(random_state=2**64), OverflowError),
        (dict(random_state=-1), ValueError),
    ],
)
def test_constructor_converts_only(kwargs, error):
    with pytest.raises(error):
        core.KMeans(**kwargs)


# No clusters, no run or no iteration has no fit to give; a negative tol stopped no
# earlier than tol=0 (only where no centre moves) and only counted more iterations.
@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(n_clusters=0), "n_clusters must be at least 1, got 0"),
        (dict(n_clusters=-1), "n_clusters must be at least 1, got -1"),
        (dict(max_iter=0), "max_iter must be at least 1, got 0"),
        (dict(n_init=0), "n_init must be at least 1, got 0"),
        (dict(tol=-1.0), "tol must be a finite number of 0 or more, got -1"),
        (dict(tol=math.nan), "tol must be a finite number of 0 or more, got NaN"),
    ],
)
def test_constructor_refuses_settings_without_a_fit(kwargs, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        core.KMeans(**kwargs)


def test_constructor_takes_the_smallest_settings_and_any_seed():
    model = core.KMeans(1, 1, 0.0, 1, 2**64 - 1)
    assert fitted_fields(model) == (None, None, None, None)
    model.fit(blobs())
    assert model.n_iter_ == 1 and model.cluster_centers_.shape == (1, 3)


# ---- compressed sparse rows ----------------------------------------------------------------


@pytest.mark.parametrize(
    "params",
    [
        dict(n_clusters=4, n_init=3, random_state=11),
        dict(n_clusters=6, n_init=1, max_iter=3, tol=0.0),  # stopped by max_iter
        dict(n_clusters=1, n_init=2),
    ],
)
def test_fit_sparse_follows_the_reference_exactly(params):
    X = sparse_blobs()
    labels, inertia, n_iter, centres = reference_fit(X, distance=expanded_distance, **params)
    model = core.KMeans(**params)
    assert model.fit_sparse(*csr(X)) is None
    assert model.labels_.tolist() == labels
    assert model.inertia_ == inertia and model.n_iter_ == n_iter
    assert model.cluster_centers_.tolist() == centres
    new = sparse_blobs(seed=4)
    predicted = model.predict_sparse(*csr(new))
    assert predicted.dtype == np.uint64
    assert predicted.tolist() == reference_assign(new.tolist(), centres, expanded_distance)[0]


def test_offsets_count_from_the_first_and_empty_rows_are_kept():
    X = sparse_blobs()
    X[[0, 7, 59]] = 0.0
    models = [core.KMeans(n_clusters=4, n_init=2) for _ in range(2)]
    models[0].fit_sparse(*csr(X))
    models[1].fit_sparse(*csr(X, shift=1000))
    assert [np.array_equal(x, y) for x, y in zip(*map(fitted_fields, models))] == [True] * 4
    assert np.array_equal(models[0].predict_sparse(*csr(X)), models[1].predict_sparse(*csr(X, shift=3)))


def test_an_empty_row_is_nearest_to_the_smallest_centre():
    model = core.KMeans(n_clusters=3, n_init=1)
    model.fit(np.array([[5.0, 0.0], [0.0, 1.0], [-1.0, 0.0], [4.0, 0.1]]))
    norms = (model.cluster_centers_**2).sum(axis=1)
    assert model.predict_sparse(*csr(np.zeros((2, 2)))).tolist() == [int(np.argmin(norms))] * 2


def test_exact_values_give_the_dense_fit():
    # small integers: the start's distances round nothing, so both forms choose the
    # same centres; later distances to means may round apart, by far too little to
    # change a label here
    X = np.random.default_rng(3).integers(-3, 4, size=(80, 5)).astype(float)
    dense, sparse = core.KMeans(n_clusters=5, n_init=3), core.KMeans(n_clusters=5, n_init=3)
    dense.fit(X)
    sparse.fit_sparse(*csr(X))
    assert np.array_equal(dense.labels_, sparse.labels_) and dense.n_iter_ == sparse.n_iter_
    assert np.array_equal(dense.cluster_centers_, sparse.cluster_centers_)
    assert sparse.inertia_ == pytest.approx(dense.inertia_, rel=1e-12)
    # either fit serves either predict
    assert np.array_equal(dense.predict_sparse(*csr(X)), sparse.predict(X))


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_a_stored_non_finite_value_is_refused_and_keeps_the_earlier_fit(bad):
    # Such a row's distances are all non-finite, so every run's inertia would be
    # and no run kept: the fit used to end unfitted, the earlier fit lost.
    X = sparse_blobs()
    model = core.KMeans(n_clusters=3)
    model.fit(X)
    before = repr(fitted_fields(model))
    X[5, 2] = bad
    # A row of non-finite distances has no nearest centre (it used to get centre 0).
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.predict_sparse(*csr(X))
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.fit_sparse(*csr(X))
    assert repr(fitted_fields(model)) == before


def with_argument(position, value):
    args = list(csr(sparse_blobs(n=10)))
    args[position] = value(args[position]) if callable(value) else value
    return args


@pytest.mark.parametrize(
    "args, error, message",
    [
        (with_argument(0, lambda a: np.repeat(a, 2)[::2]), ValueError, "^Array must be contiguous$"),
        (with_argument(1, lambda a: np.repeat(a, 2)[::2]), ValueError, "^Array must be contiguous$"),
        (with_argument(2, lambda a: np.repeat(a, 2)[::2]), ValueError, "^Array must be contiguous$"),
        (with_argument(2, lambda a: a[:-1]), ValueError, r"^indptr length 10 != rows \+ 1 \(11\)$"),
        (with_argument(1, lambda a: a.astype(np.int64)), TypeError, "^argument 'indices': "),
        (with_argument(3, -1), ValueError, "^rows must be at least 0, got -1$"),
        (list(csr(np.zeros((0, 3)))), ValueError, "^Input array is empty$"),
        (list(csr(np.zeros((3, 0)))), ValueError, "^Input array is empty$"),
        (list(csr(np.eye(2))), ValueError, r"^n_samples=2 should be >= n_clusters=3$"),
    ],
)
def test_fit_sparse_refusals_leave_the_model_unchanged(args, error, message):
    model = core.KMeans(n_clusters=3)
    with pytest.raises(error, match=message):
        model.fit_sparse(*args)
    assert fitted_fields(model) == (None, None, None, None)


def test_predict_sparse_of_no_rows():
    model = core.KMeans(n_clusters=2)
    model.fit_sparse(*csr(sparse_blobs(n=10)))
    empty = model.predict_sparse(*csr(np.zeros((0, 6))))
    assert empty.dtype == np.uint64 and len(empty) == 0


# ---- pool size --------------------------------------------------------------------------------

REPRODUCE = """
import hashlib, numpy as np, sys
sys.path.insert(0, %r)
from test_cluster_kmeans import csr, fitted_fields
import velmoran._core as core
X = np.random.default_rng(2).normal(size=(20_000, 6))
dense, sparse = core.KMeans(n_clusters=12, n_init=3, max_iter=20), core.KMeans(n_clusters=12, n_init=3, max_iter=20)
dense.fit(X)
sparse.fit_sparse(*csr(np.where(X > 0.5, X, 0.0)))
for model in (dense, sparse):
    fields = b"".join(np.asarray(f).tobytes() for f in fitted_fields(model))
    print(hashlib.sha256(fields + model.predict(X[::-1]).tobytes()).hexdigest())
""" % os.path.dirname(__file__)


def test_results_do_not_depend_on_the_pool_size():
    one = output_with_pool(REPRODUCE, 1)
    assert len(one.split()) == 2
    assert output_with_pool(REPRODUCE, None) == one
    assert output_with_pool(REPRODUCE, 3) == one
