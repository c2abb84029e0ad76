"""DBSCAN, MiniBatchKMeans, MeanShift and AffinityPropagation, each checked
against a plain NumPy model of its algorithm and on its edge cases."""

import math
import re

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool
from reference_rng import SeededStream


def blobs(n_per, centres, spread=0.3, seed=0):
    rng = np.random.default_rng(seed)
    parts = [rng.normal(c, spread, size=(n_per, len(c))) for c in centres]
    labels = np.repeat(np.arange(len(centres)), n_per)
    order = rng.permutation(len(labels))
    return np.vstack(parts)[order], labels[order]


def same_label_pairs(a, b):
    """For every pair of rows, whether a and b agree on putting them together."""
    return (a[:, None] == a[None, :]) == (b[:, None] == b[None, :])


THREE = [(0.0, 0.0), (6.0, 0.0), (0.0, 6.0)]


def same_partition(a, b):
    pairs = {}
    for x, y in zip(a.tolist(), b.tolist()):
        if pairs.setdefault(x, y) != y:
            return False
    return len(set(pairs.values())) == len(pairs)


# ---- DBSCAN ----------------------------------------------------------------------------------


def reference_dbscan(X, eps, min_samples):
    d2 = ((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2)
    neighbours = [np.flatnonzero(row <= eps * eps) for row in d2]
    core_ = np.array([len(nb) >= min_samples for nb in neighbours])
    labels = np.full(len(X), -1)
    cluster = 0
    for k in range(len(X)):
        if labels[k] != -1 or not core_[k]:
            continue
        labels[k], stack = cluster, [k]
        while stack:
            for q in neighbours[stack.pop()]:
                if labels[q] == -1:
                    labels[q] = cluster
                    if core_[q]:
                        stack.append(q)
        cluster += 1
    return labels, np.flatnonzero(core_)


TWO_GROUPS = np.array([[0, 0], [0.1, 0], [0, 0.1], [0.1, 0.1], [0.05, 0.05]] + [[5, 5], [5.1, 5], [5, 5.1], [5.1, 5.1],
                                                                                 [5.05, 5.05]], dtype=float)


@pytest.mark.parametrize(
    "min_samples, labels, cores",
    [(5, [0] * 5 + [1] * 5, list(range(10))), (6, [-1] * 10, []), (1, [0] * 5 + [1] * 5, list(range(10)))],
)
def test_dbscan_two_groups(min_samples, labels, cores):
    model = core.DBSCAN(eps=0.5, min_samples=min_samples)
    got = model.fit_predict(TWO_GROUPS)
    assert got.dtype == np.int64 and model.labels_.dtype == np.int64
    assert model.core_sample_indices_.dtype == np.uint64
    assert got.tolist() == labels == model.labels_.tolist()
    assert model.core_sample_indices_.tolist() == cores


@pytest.mark.parametrize("eps", [0.3, 0.8, 1.5, 0.0])
@pytest.mark.parametrize("min_samples", [0, 1, 4, 9])
def test_dbscan_matches_reference(eps, min_samples):
    X = np.round(np.random.default_rng(3).normal(size=(300, 3)) * 4) / 4  # many exact ties at the radius
    model = core.DBSCAN(eps=eps, min_samples=min_samples)
    model.fit(X)
    labels, cores = reference_dbscan(X, eps, min_samples)
    assert model.labels_.tolist() == labels.tolist()
    assert model.core_sample_indices_.tolist() == cores.tolist()


@pytest.mark.parametrize("n", [15, 200])
@pytest.mark.parametrize("eps, min_samples", [(8.0, 1), (8.0, 5), (8.5, 3), (9.0, 12), (1e200, 3)])
def test_dbscan_on_wide_rows_matches_reference(n, eps, min_samples):
    # Wide rows measure every pair once; half units put many pairs exactly at the radius.
    X = np.round(np.random.default_rng(5).normal(size=(n, 40)) * 2) / 2
    model = core.DBSCAN(eps=eps, min_samples=min_samples)
    labels, cores = reference_dbscan(X, eps, min_samples)
    assert model.fit_predict(X).tolist() == labels.tolist()
    assert model.core_sample_indices_.tolist() == cores.tolist()


@pytest.mark.parametrize("offset", [1e6, -3e9])
def test_dbscan_far_from_the_origin_matches_reference(offset):
    # Pairs are screened by bounds from dot products, which lose digits far out; the pairs
    # at the radius are still settled by their exact distances.
    X = np.round(np.random.default_rng(6).normal(size=(200, 40)) * 2) / 2 + offset
    model = core.DBSCAN(eps=8.0, min_samples=5)
    labels, cores = reference_dbscan(X, 8.0, 5)
    assert model.fit_predict(X).tolist() == labels.tolist()
    assert model.core_sample_indices_.tolist() == cores.tolist()


def test_dbscan_radius_is_inclusive_and_border_rows_take_the_first_cluster():
    # Row 3 is a border row at exactly eps from the cores of both clusters.
    X = np.array([[0.0], [-0.25], [-0.5], [1.0], [2.0], [2.25], [2.5]])
    model = core.DBSCAN(eps=1.0, min_samples=4)
    assert model.fit_predict(X).tolist() == [0, 0, 0, 0, 1, 1, 1]
    assert model.core_sample_indices_.tolist() == [0, 4]
    assert core.DBSCAN(eps=0.0, min_samples=2).fit_predict(np.array([[1.0], [1.0], [2.0]])).tolist() == [0, 0, -1]


def test_dbscan_tiny_and_huge_radii_match_reference():
    X = np.random.default_rng(4).normal(size=(200, 12))
    for eps in (1e-200, 3.5, 1e200):  # squares that underflow to 0 and overflow to inf
        labels, cores = reference_dbscan(X, eps, 3)
        model = core.DBSCAN(eps=eps, min_samples=3)
        assert model.fit_predict(X).tolist() == labels.tolist(), eps
        assert model.core_sample_indices_.tolist() == cores.tolist()


# A negative radius acted as its magnitude and NaN made every row noise; an
# infinite one joins what a radius whose square overflows joins.
@pytest.mark.parametrize("eps, shown", [(-0.8, "-0.8"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_dbscan_refuses_a_radius_that_is_not_a_finite_number_of_0_or_more(eps, shown):
    with pytest.raises(ValueError) as caught:
        core.DBSCAN(eps=eps)
    assert str(caught.value) == f"eps must be a finite number of 0 or more, got {shown}"


@pytest.mark.parametrize(
    "X, message",
    [
        (np.zeros((0, 2)), "Input array is empty"),
        (np.zeros((3, 0)), "Input array is empty"),
        (np.array([[0.0, np.nan]]), "Input contains NaN or infinity values"),
        (np.array([[np.inf, 0.0]]), "Input contains NaN or infinity values"),
    ],
)
def test_dbscan_errors_keep_the_fit(X, message):
    model = core.DBSCAN()
    assert model.labels_ is None and model.core_sample_indices_ is None
    model.fit(TWO_GROUPS)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X)
    assert model.labels_.tolist() == [0] * 5 + [1] * 5


# ---- MiniBatchKMeans -------------------------------------------------------------------------


def nearest(x, centres):
    best, best_d = 0, math.inf
    for c, centre in enumerate(centres):
        d = float(((x - centre[: len(x)]) ** 2).sum())
        if d < best_d:
            best, best_d = c, d
    return best


def absorb(x, centres, counts):
    c = nearest(x, centres)
    counts[c] += 1.0
    eta = 1.0 / counts[c]
    centres[c, : len(x)] = x * eta + centres[c, : len(x)] * (1.0 - eta)


def reference_mini_batch(X, k, max_iter, batch_size):
    n = len(X)
    centres = X[[c % n for c in range(k)]].copy()
    counts = np.zeros(k)
    stream = SeededStream(42)
    for _ in range(max_iter):
        for i in [stream.bounded64(n) for _ in range(min(batch_size, n))]:
            absorb(X[i], centres, counts)
    return centres


def test_mini_batch_fit_matches_reference_and_repeats():
    X, _ = blobs(40, THREE)
    model = core.MiniBatchKMeans(n_clusters=3, max_iter=5, batch_size=17)
    model.fit(X)
    first = model.cluster_centers_
    np.testing.assert_array_equal(first, reference_mini_batch(X, 3, 5, 17))
    model.fit(np.asfortranarray(X))
    np.testing.assert_array_equal(model.cluster_centers_, first)
    labels = model.predict(X)
    assert labels.dtype == np.float64 and set(labels.tolist()) == {0.0, 1.0, 2.0}


@pytest.mark.parametrize("X, k", [(blobs(10, THREE, seed=2)[0], 3), (np.random.default_rng(3).normal(size=(20, 50)), 11)],
                         ids=["tall", "wide"])
def test_mini_batch_takes_at_most_n_rows_a_batch(X, k):
    # A batch_size above the row count draws n rows a batch, as batch_size=n does.
    centres = []
    for batch_size in (1000, len(X)):
        model = core.MiniBatchKMeans(n_clusters=k, max_iter=4, batch_size=batch_size)
        model.fit(X)
        centres.append(model.cluster_centers_)
    np.testing.assert_array_equal(centres[0], centres[1])
    np.testing.assert_array_equal(centres[0], reference_mini_batch(X, k, 4, len(X)))


# tol is kept for the caller and read by no step: any number fits as the default does.
def test_mini_batch_tol_is_stored_only():
    X, _ = blobs(40, THREE)
    model = core.MiniBatchKMeans(n_clusters=3, max_iter=5, batch_size=17, tol=-3.0)
    model.fit(X)
    np.testing.assert_array_equal(model.cluster_centers_, reference_mini_batch(X, 3, 5, 17))


# The one row drawn goes to the first centre equal to it and replaces it with
# itself, so the centres stay the start: the first rows.
def test_mini_batch_smallest_fit_keeps_the_start():
    X = np.arange(6.0).reshape(3, 2)
    model = core.MiniBatchKMeans(n_clusters=3, max_iter=1, batch_size=1)
    model.fit(X)
    np.testing.assert_array_equal(model.cluster_centers_, X)


# With fewer rows than centres some centres would start, and stay, copies of one
# row: a one-row first batch over 5,000 blob rows matched the groups with ARI 0.14.
@pytest.mark.parametrize("call, rows, starts, says", [
    ("fit", 3, ["fresh", "fitted"], "n_samples=3 should be >= n_clusters=5"),
    ("partial_fit", 1, ["fresh"], "n_samples=1 should be >= n_clusters=5: the first batch of partial_fit needs at "
                                  "least 5 rows, one to start each centre"),
    ("fit", 0, ["fresh", "fitted"], "Input array is empty"),
    ("partial_fit", 0, ["fresh", "fitted"], "Input array is empty"),
])
def test_mini_batch_refuses_fewer_rows_than_centres_and_keeps_its_model(call, rows, starts, says):
    X, _ = blobs(10, THREE)
    for start in starts:
        model = core.MiniBatchKMeans(n_clusters=5, max_iter=2)
        if start == "fitted":
            model.fit(X)
        before = model.cluster_centers_
        with pytest.raises(ValueError, match=f"^{re.escape(says)}$"):
            getattr(model, call)(X[:rows])
        np.testing.assert_array_equal(model.cluster_centers_, before)
    model.partial_fit(X[:5])  # enough rows for the first batch, then any batch
    model.partial_fit(X[5:6])


# No centre was refused by the fit; no batch, or batches of no row, left the start.
@pytest.mark.parametrize("name", ["n_clusters", "max_iter", "batch_size"])
def test_mini_batch_refuses_settings_that_absorb_nothing(name):
    with pytest.raises(ValueError) as caught:
        core.MiniBatchKMeans(**{name: 0})
    assert str(caught.value) == f"{name} must be at least 1, got 0"


def test_mini_batch_partial_fit_continues():
    X, _ = blobs(20, THREE, seed=1)
    whole, halves = core.MiniBatchKMeans(n_clusters=3), core.MiniBatchKMeans(n_clusters=3)
    whole.partial_fit(X)
    halves.partial_fit(X[:25])
    halves.partial_fit(X[25:])
    centres = X[:3].copy()
    counts = np.zeros(3)
    for x in X:
        absorb(x, centres, counts)
    np.testing.assert_array_equal(whole.cluster_centers_, centres)
    np.testing.assert_array_equal(halves.cluster_centers_, centres)
    # After fit the counts carry over, so a partial_fit moves the centres by small steps.
    model = core.MiniBatchKMeans(n_clusters=3, max_iter=3, batch_size=50)
    model.fit(X)
    before = model.cluster_centers_
    model.partial_fit(X[:1] + 100.0)
    assert np.abs(model.cluster_centers_ - before).max() < 100.0 / 20


def test_mini_batch_unfitted_states():
    model = core.MiniBatchKMeans(n_clusters=2)
    with pytest.raises(ValueError, match="^Not fitted$"):
        model.predict(np.ones((1, 2)))


def test_mini_batch_column_counts_and_nan():
    model = core.MiniBatchKMeans(n_clusters=2, max_iter=1, batch_size=1)  # the start: the rows
    model.fit(np.array([[0.0, 0.0], [10.0, 10.0]]))
    assert model.predict(np.array([[9.0, 9.0], [1.0, 1.0]])).tolist() == [1.0, 0.0]
    # A NaN row is no nearer to one centre than to another (it used to get centre 0).
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.predict(np.array([[9.0, 9.0], [np.nan, np.nan]]))
    for call in (model.predict, model.partial_fit):
        for X in (np.array([[9.0]]), np.zeros((0, 3))):
            with pytest.raises(ValueError, match=f"^Feature mismatch: expected 2, got {X.shape[1]}$"):
                call(X)
    np.testing.assert_array_equal(model.cluster_centers_, [[0.0, 0.0], [10.0, 10.0]])
    # A NaN would stay in its centre for good: the batch is refused whole.
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.partial_fit(np.array([[1.0, 1.0], [np.nan, 1.0]]))
    np.testing.assert_array_equal(model.cluster_centers_, [[0.0, 0.0], [10.0, 10.0]])


# Whole-number points keep every distance exact, so the lattice holds many ties;
# centres 8 and 9 repeat centres 0 and 2 (the same lane of the next eight, and
# another lane), so they never win. Over 256 rows reach the pool.
@pytest.mark.parametrize("layout", [np.ascontiguousarray, np.asfortranarray, lambda X: np.repeat(X, 2, axis=1)[:, ::2]],
                         ids=["C", "Fortran", "strided"])
def test_mini_batch_predict_takes_the_first_nearest_centre(layout):
    rng = np.random.default_rng(5)
    centres = rng.integers(0, 5, size=(11, 3)).astype(float)
    centres[8], centres[9] = centres[0], centres[2]
    rows = np.vstack([rng.integers(0, 5, size=(600, 3)), centres[2]]).astype(float)
    model = core.MiniBatchKMeans(n_clusters=11, max_iter=1, batch_size=1)  # the start: the first rows
    model.fit(centres)
    np.testing.assert_array_equal(model.cluster_centers_, centres)
    labels = model.predict(layout(rows))
    distances = ((rows[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2)
    assert labels.dtype == np.float64
    np.testing.assert_array_equal(labels, distances.argmin(axis=1))  # argmin: the first of equal minima
    assert labels[-1] == 2.0 and {8.0, 9.0}.isdisjoint(labels.tolist())


# ---- MeanShift -------------------------------------------------------------------------------


def reference_mean_shift(X, bandwidth=None, seeds=None, max_iter=300):
    n, d = X.shape
    if bandwidth is None:
        stream, dists = SeededStream(42), []
        for _ in range(min(n, 100)):
            i, j = stream.bounded64(n), stream.bounded64(n)
            if i != j:
                dists.append(math.sqrt(((X[i] - X[j]) ** 2).sum()))
        bandwidth = sorted(dists)[len(dists) // 2]
    points = []
    for start in X if seeds is None else seeds:
        p = start.copy()
        for _ in range(max_iter):
            inside = X[((X - p) ** 2).sum(axis=1) <= bandwidth * bandwidth]
            if len(inside) == 0:
                break
            mean = inside.sum(axis=0) / len(inside)
            shift = ((p - mean) ** 2).sum()
            p = mean
            if shift < 1e-6 * min(1.0, bandwidth * bandwidth):
                break
        points.append(p)
    centres = []
    for q in points:
        for c in centres:
            if math.sqrt(((c - q) ** 2).sum()) < bandwidth:
                c[:] = (q + c) * 0.5
                break
        else:
            centres.append(q.copy())
    return np.array(sorted(centres, key=tuple))


def test_mean_shift_matches_reference():
    X, truth = blobs(30, THREE, spread=0.5, seed=2)
    for bandwidth in (None, 2.0):
        model = core.MeanShift(bandwidth=bandwidth)
        model.fit(X)
        ref = reference_mean_shift(X, bandwidth)
        model_centres = model.predict(ref)
        assert model_centres.dtype == np.int64 and model_centres.tolist() == list(range(len(ref)))
    labels = core.MeanShift(bandwidth=2.0)
    labels.fit(X)
    assert same_partition(labels.predict(X), truth)


@pytest.mark.parametrize("scale", [1e-3, 1e-6])
def test_mean_shift_of_data_in_small_units_finds_the_clusters_of_unit_scale(scale):
    # The stop test used to be a fixed 1e-6 on the squared step: in small units
    # every search stopped at once, and the starts left 6 to 16 centres where 5 belong.
    centres = [(0.0, 0.0), (5.0, 0.0), (0.0, 5.0), (5.0, 5.0), (2.5, -5.0)]
    X, truth = blobs(200, centres, spread=0.8, seed=3)
    unit, small = core.MeanShift(bandwidth=1.5), core.MeanShift(bandwidth=1.5 * scale)
    unit.fit(X)
    small.fit(X * scale)
    labels = small.predict(X * scale)
    assert len(np.unique(labels)) == len(centres)
    assert labels.tolist() == unit.predict(X).tolist()
    assert np.mean(same_label_pairs(labels, truth)) > 0.99


def test_mean_shift_merges_running_midpoints_in_start_order():
    X = np.array([[0.0], [0.6], [1.2], [10.0]])

    def labels(seeds, rows):
        model = core.MeanShift(bandwidth=1.0, seeds=seeds, max_iter=1)
        model.fit(X)
        return model.predict(np.array(rows)[:, None]).tolist()

    # One step takes the starts below 10 to 0.3, 0.6 and 0.9. In start order the first
    # centre moves 0.3 -> 0.45 -> 0.675 (the mean would be 0.6); from the other end
    # 0.9 -> 0.75 -> 0.525. The boundary to 10 lies half way.
    assert labels(X, [5.33, 5.345]) == [0, 1]
    assert labels(X[::-1].copy(), [5.255, 5.27]) == [0, 1]


def test_mean_shift_sorted_centres_and_lonely_seed():
    X = np.array([[1.0, 5.0], [1.0, 2.0], [0.0, 9.0]])
    seeds = np.array([[1.0, 5.0], [50.0, 50.0], [1.0, 2.0], [0.0, 9.0]])
    model = core.MeanShift(bandwidth=0.5, seeds=seeds)
    seeds[:] = 0.0  # the constructor copied them
    model.fit(X)
    # Ascending by the first coordinate, ties by the next; the far seed stays put.
    assert model.predict(np.array([[0.0, 9.0], [1.0, 2.0], [1.0, 5.0], [49.0, 49.0]])).tolist() == [0, 1, 2, 3]


def test_mean_shift_single_row_and_ignored_parameters():
    model = core.MeanShift(bin_seeding=True, min_bin_freq=7, cluster_all=False, n_jobs=-3)
    model.fit(np.array([[3.0, 4.0]]))
    assert model.predict(np.array([[3.0, 4.0], [100.0, 0.0]])).tolist() == [0, 0]
    assert model.predict(np.zeros((0, 2))).dtype == np.int64
    with pytest.raises(TypeError, match="argument 'bin_seeding'"):
        core.MeanShift(bin_seeding=None)


@pytest.mark.parametrize(
    "kwargs, X, message",
    [
        ({}, np.array([[np.nan, 1.0]]), "Input contains NaN or infinity values"),
        ({}, np.zeros((0, 2)), "Input is empty"),
        ({}, np.ones((4, 2)), "Estimated bandwidth is zero"),
        ({"bandwidth": 1.0, "seeds": np.zeros((0, 1))}, np.array([[0.0], [1.0]]), "No cluster centers found"),
        ({"seeds": np.zeros((2, 3))}, np.array([[0.0], [1.0]]), "Seeds have 3 columns, more than the 1 of X"),
        ({"seeds": np.array([[np.inf]])}, np.array([[0.0], [1.0]]), "Seeds contain NaN or infinity values"),
    ],
)
def test_mean_shift_errors(kwargs, X, message):
    model = core.MeanShift(**kwargs)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X)
    with pytest.raises(ValueError, match="^Model not fitted$"):
        model.predict(np.ones((1, 1)))


# A given bandwidth of 0 or below was reported as estimated, NaN made a cluster of
# every row; without a step the starts were the centres.
@pytest.mark.parametrize(
    "kwargs, message",
    [
        *[({"bandwidth": value}, f"bandwidth must be a finite number of 0.000000000000001 or more, got {shown}")
          for value, shown in ((0.0, "0"), (-1.0, "-1"), (math.nan, "NaN"), (math.inf, "inf"))],
        ({"max_iter": 0}, "max_iter must be at least 1, got 0"),
    ],
)
def test_mean_shift_refuses_settings_without_a_search(kwargs, message):
    with pytest.raises(ValueError) as caught:
        core.MeanShift(**kwargs)
    assert str(caught.value) == message


# ---- AffinityPropagation ---------------------------------------------------------------------


def reference_affinity(X, damping=0.5, max_iter=200, convergence_iter=15, preference=None):
    n = len(X)
    S = -((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2)
    off = S[np.triu_indices(n, 1)]
    np.fill_diagonal(S, np.sort(off)[len(off) // 2] if preference is None else preference)
    R, A = np.zeros((n, n)), np.zeros((n, n))
    previous, stable = [], 0
    for _ in range(max_iter):
        T = A + S
        Rn = np.empty_like(S)
        for i in range(n):
            m1 = T[i].max()
            k = int(np.flatnonzero(np.abs(T[i] - m1) < 1e-15)[0])
            m2 = np.delete(T[i], k).max()
            Rn[i] = S[i] - m1
            Rn[i, k] = S[i, k] - m2
        R = damping * R + (1 - damping) * Rn
        P = np.maximum(R, 0.0)
        colsum = P.sum(axis=0)
        An = np.minimum(colsum[None, :] - P - np.diag(P)[None, :] + np.diag(R)[None, :], 0.0)
        np.fill_diagonal(An, colsum - np.diag(P))
        A = damping * A + (1 - damping) * An
        E = np.flatnonzero(np.diag(A) + np.diag(R) > 0).tolist()
        stable = stable + 1 if E == previous else 0
        previous = E
        if stable >= convergence_iter and E:
            break
    E = np.flatnonzero(np.diag(A) + np.diag(R) > 0)
    return X[E] if len(E) else X[[int(np.argmax(np.diag(A) + np.diag(R)))]]


@pytest.mark.parametrize("kwargs", [{}, {"convergence_iter": 1}, {"damping": 0.8, "preference": -40.0}])
def test_affinity_matches_reference(kwargs):
    X, truth = blobs(12, THREE, spread=0.5, seed=5)
    model = core.AffinityPropagation(**kwargs)
    model.fit(X)
    ref = reference_affinity(X, **kwargs)
    labels = model.predict(ref)
    assert labels.dtype == np.int64 and labels.tolist() == list(range(len(ref)))
    assert len(ref) == len(np.unique(model.predict(X)))


def test_affinity_finds_three_blobs_and_orders_centres_by_row():
    X, truth = blobs(15, THREE, spread=0.4, seed=6)
    model = core.AffinityPropagation(affinity="euclidean", copy=False, verbose=True, random_state=3)
    model.fit(X)
    labels = model.predict(X)
    assert same_partition(labels, truth)
    rows = [int(np.flatnonzero((X == c).all(axis=1))[0]) for c in X[np.unique(labels)]]
    # Centre j is the j-th exemplar in row order.
    firsts = [int(np.flatnonzero(labels == j)[0]) for j in range(3)]
    assert rows == sorted(rows) and len(firsts) == 3


@pytest.mark.parametrize(
    "kwargs, X",
    # equal rows; one iteration, after which no row is an exemplar yet
    [({}, np.array([[1.0, 2.0], [1.0, 2.0]])), ({"max_iter": 1}, np.array([[0.0], [5.0], [9.0]]))],
)
def test_affinity_falls_back_to_one_centre(kwargs, X):
    model = core.AffinityPropagation(**kwargs)
    model.fit(X)
    assert model.predict(X).tolist() == [0] * len(X)
    assert model.predict(np.zeros((0, X.shape[1]))).dtype == np.int64


@pytest.mark.parametrize(
    "kwargs, X, message",
    [
        ({}, np.array([[np.nan]]), "Input contains NaN or infinity values"),
        ({}, np.zeros((0, 2)), "Input is empty"),
        ({}, np.ones((1, 2)), "Affinity propagation needs at least 2 samples, got 1"),
        ({"preference": 1.0}, np.ones((1, 2)), "Affinity propagation needs at least 2 samples, got 1"),
        ({}, np.array([[0.0], [1e200]]),  # the squared distance overflows
         "Affinity propagation diverged: a row of availabilities plus similarities has no finite maximum"),
    ],
)
def test_affinity_errors_keep_the_fit(kwargs, X, message):
    model = core.AffinityPropagation(**kwargs)
    with pytest.raises(ValueError, match="^Model not fitted$"):
        model.predict(np.ones((1, 1)))
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X)
    with pytest.raises(ValueError, match="^Model not fitted$"):
        model.predict(np.ones((1, 1)))


# Below 0.5 the messages oscillate, from 1 on they freeze or grow: on iris damping
# 0 left 149 clusters and 1.5 one.
@pytest.mark.parametrize(
    "damping, shown", [(0.0, "0"), (0.49, "0.49"), (1.0, "1"), (1.5, "1.5"), (-5.0, "-5"), (math.nan, "NaN"), (math.inf, "inf")]
)
def test_affinity_refuses_a_damping_outside_half_to_one(damping, shown):
    with pytest.raises(ValueError) as caught:
        core.AffinityPropagation(damping=damping)
    assert str(caught.value) == f"damping must be in [0.5, 1), got {shown}"


def test_affinity_takes_damping_from_half_to_below_one():
    X, truth = blobs(10, THREE, spread=0.4, seed=2)
    for damping in (0.5, 0.75, 0.9):
        model = core.AffinityPropagation(damping=damping)
        model.fit(X)
        assert same_partition(model.predict(X), truth)


def test_affinity_refuses_a_precomputed_similarity():
    # The rows are always compared by their negative squared Euclidean distance: a
    # similarity matrix would be read as n features per row.
    with pytest.raises(ValueError, match="^affinity='precomputed' is not supported: the similarity is always the "
                                         "negative squared Euclidean distance of the rows of X$"):
        core.AffinityPropagation(affinity="precomputed")


# Every other text was taken as "euclidean", and a NaN preference made no row an
# exemplar, so the fit fell back to one centre, as it did without an iteration.
@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"max_iter": 0}, "max_iter must be at least 1, got 0"),
        ({"convergence_iter": 0}, "convergence_iter must be at least 1, got 0"),
        *[({"affinity": text}, f"affinity must be 'euclidean', got '{text}': the similarity is always the negative "
                               "squared Euclidean distance of the rows of X")
          for text in ("cosine", "Precomputed", "Euclidean", "")],
        *[({"preference": value}, f"preference must be a finite number, got {shown}")
          for value, shown in ((math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"))],
    ],
)
def test_affinity_refuses_settings_it_does_not_compute(kwargs, message):
    with pytest.raises(ValueError) as caught:
        core.AffinityPropagation(**kwargs)
    assert str(caught.value) == message


# ---- threads ---------------------------------------------------------------------------------

REPRODUCE = """
import hashlib
import numpy as np
import velmoran._core as core
rng = np.random.default_rng(0)
X = np.vstack([rng.normal(c, 0.6, size=(400, 2)) for c in ((0, 0), (4, 0), (0, 4))])
out = []
d = core.DBSCAN(eps=0.3, min_samples=6)
out.append(d.fit_predict(X).tobytes() + d.core_sample_indices_.tobytes())
m = core.MeanShift(bandwidth=1.0)
m.fit(X[::3])
out.append(m.predict(X).tobytes())
a = core.AffinityPropagation()
a.fit(X[::4])
out.append(a.predict(X).tobytes())
out.append(core.SpectralClustering(n_clusters=3, gamma=2.0, random_state=0).fit_predict(X[::2]).tobytes())
t = np.sort(rng.uniform(0, 1, 500))  # a curve whose leading eigenvalues crowd (the shifted inverse's path)
curve = np.column_stack([np.cos(3 * t), np.sin(5 * t), t]) + 0.01 * rng.normal(size=(500, 3))
out.append(core.SpectralClustering(n_clusters=6, gamma=2000.0, random_state=0).fit_predict(curve).tobytes())
print(hashlib.sha256(b"".join(out)).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size():
    one = output_with_pool(REPRODUCE, 1)
    assert len(one.split()) == 1
    assert output_with_pool(REPRODUCE, None) == one
    assert output_with_pool(REPRODUCE, 3) == one


# ---- SpectralClustering ----------------------------------------------------------------------


def reference_embedding(X, k, gamma):
    n = len(X)
    W = np.exp(((X[:, None, :] - X[None, :, :]) ** 2).sum(axis=2) * -gamma)
    degree = W.sum(axis=1)
    dinv = np.where(degree > 1e-15, 1 / np.sqrt(degree), 0.0)
    M = np.eye(n) + dinv[:, None] * W * dinv[None, :]
    Q = np.linalg.eigh(M)[1][:, ::-1][:, :k]
    norms = np.sqrt((Q**2).sum(axis=1))
    return np.where(norms[:, None] > 1e-15, Q / norms[:, None], Q)


@pytest.mark.parametrize("random_state", [None, 42, 7])
def test_spectral_matches_reference_embedding(random_state):
    X, truth = blobs(20, THREE, spread=0.8, seed=7)
    model = core.SpectralClustering(n_clusters=3, gamma=0.5, n_init=3, random_state=random_state)
    labels = model.fit_predict(X)
    assert labels.dtype == np.uint64 and labels.max() < 3
    embedding = reference_embedding(X, 3, 0.5)
    kmeans = core.KMeans(n_clusters=3, max_iter=300, tol=1e-4, n_init=3, random_state=random_state)
    assert same_partition(labels, kmeans.fit_predict(embedding))
    assert same_partition(labels, truth)
    assert model.fit(X) is None
    assert model.fit_predict(np.asfortranarray(X)).tolist() == labels.tolist()


def chain(n, seed):
    """Points along a curve: near neighbours only at gamma=2000."""
    rng = np.random.default_rng(seed)
    t = np.sort(rng.uniform(0, 1, n))
    return np.column_stack([np.cos(3 * t), np.sin(5 * t), t]) + 0.01 * rng.normal(size=(n, 3))


def tight_groups(n, groups, seed):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-1, 1, size=(groups, 6))
    return centres[np.arange(n) % groups] + 0.08 * rng.normal(size=(n, 6))


# Leading eigenvalues within 1e-4 (chain) and 1e-8 (groups) of 2, as a wide kernel
# on clustered data puts them: the Krylov basis of the operator itself would have to
# span most of the space to separate them.
@pytest.mark.parametrize("X, k, gamma", [(chain(500, 1), 6, 2000.0), (tight_groups(500, 40, 2), 8, 20.0)])
def test_spectral_matches_reference_embedding_when_eigenvalues_crowd(X, k, gamma):
    labels = core.SpectralClustering(n_clusters=k, gamma=gamma, n_init=3, random_state=0).fit_predict(X)
    kmeans = core.KMeans(n_clusters=k, max_iter=300, tol=1e-4, n_init=3, random_state=0)
    assert labels.tolist() == kmeans.fit_predict(reference_embedding(X, k, gamma)).tolist()


def circles(n):
    truth = np.arange(n) % 2
    angle = np.linspace(0, 2 * np.pi, n, endpoint=False)
    radius = np.where(truth == 0, 1.0, 0.5)
    X = np.column_stack([radius * np.cos(angle), radius * np.sin(angle)])
    return X + np.random.default_rng(5).normal(scale=0.03, size=(n, 2)), truth


def moons(n):
    truth = np.arange(n) % 2
    angle = np.linspace(0, np.pi, n)
    upper = np.column_stack([np.cos(angle), np.sin(angle)])
    lower = np.column_stack([1 - np.cos(angle), 0.5 - np.sin(angle)])
    X = np.where(truth[:, None] == 0, upper, lower)
    return X + np.random.default_rng(6).normal(scale=0.05, size=(n, 2)), truth


# The leading eigenvalues lie close together (2, 1.980, 1.977 for the circles), so
# only converged eigenvectors separate the shapes.
@pytest.mark.parametrize("shape", [circles, moons])
@pytest.mark.parametrize("random_state", [None, 3])
def test_spectral_separates_interleaved_shapes(shape, random_state):
    X, truth = shape(300)
    labels = core.SpectralClustering(n_clusters=2, gamma=20.0, random_state=random_state).fit_predict(X)
    assert same_partition(labels, truth)


def test_spectral_accepts_as_many_rows_as_clusters():
    X = np.array([[0.0, 0.0], [5.0, 5.0], [10.0, 0.0]])
    labels = core.SpectralClustering(n_clusters=3, gamma=0.1, random_state=1).fit_predict(X)
    assert sorted(labels.tolist()) == [0, 1, 2]


@pytest.mark.parametrize(
    "kwargs, X, message",
    [
        ({}, np.array([[np.nan, 0.0]]), "Input contains NaN or infinity values"),
        ({}, np.zeros((0, 2)), "Input is empty"),
        ({"n_clusters": 4}, np.ones((3, 2)), "n_samples=3 is less than n_clusters=4"),
    ],
)
def test_spectral_errors(kwargs, X, message):
    with pytest.raises(ValueError, match=f"^{message}"):
        core.SpectralClustering(**kwargs).fit_predict(X)


# No clusters and no k-means run have no labels to give (they failed inside the fit).
@pytest.mark.parametrize("name", ["n_clusters", "n_init"])
def test_spectral_refuses_settings_without_labels(name):
    with pytest.raises(ValueError) as caught:
        core.SpectralClustering(**{name: 0})
    assert str(caught.value) == f"{name} must be at least 1, got 0"


# The constructor keeps any gamma; the fit refuses one outside the range before it reads X.
@pytest.mark.parametrize("gamma, shown", [(0.0, "0"), (-1.0, "-1"), (math.nan, "NaN"), (math.inf, "inf")])
@pytest.mark.parametrize("method", ["fit", "fit_predict"])
def test_spectral_refuses_a_gamma_that_is_not_a_finite_number_above_0_at_fit(method, gamma, shown):
    model = core.SpectralClustering(n_clusters=2, gamma=gamma)
    for X in (np.arange(8.0).reshape(4, 2), np.zeros((0, 2))):
        with pytest.raises(ValueError) as caught:
            getattr(model, method)(X)
        assert str(caught.value) == f"gamma must be a finite number above 0, got {shown}"


def test_a_given_bandwidth_below_the_floor_is_refused_by_name():
    # A given bandwidth is not estimated: the refusal says which value was too small.
    with pytest.raises(ValueError, match=r"^bandwidth must be a finite number of 0\.000000000000001 or more, got 0\.0000000000000001$"):
        core.MeanShift(bandwidth=1e-16)
    core.MeanShift(bandwidth=1e-15).fit(np.array([[0.0], [1.0]]))
