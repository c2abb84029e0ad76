"""k-nearest-neighbour estimators, their neighbour queries, LocalOutlierFactor and VectorStore."""

import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import velmoran._core as vm
from registry import ENTRIES, NEIGHBOUR_SEARCHES

ALGORITHMS = ["brute", "auto", "kd_tree", "ball_tree"]


def layouts(X):
    """The same logical matrix as C order, Fortran order and a column slice of a wider array."""
    wide = np.zeros((X.shape[0], 2 * X.shape[1]))
    wide[:, ::2] = X
    return {"c": np.ascontiguousarray(X), "fortran": np.asfortranarray(X), "column_slice": wide[:, ::2]}


def reference_neighbors(train, queries, k):
    """Distances and indices of the k nearest rows by (squared distance, index)."""
    d2 = ((queries[:, None, :] - train[None, :, :]) ** 2).sum(axis=2)
    order = np.lexsort((np.broadcast_to(np.arange(len(train)), d2.shape), d2), axis=1)[:, :k]
    return np.sqrt(np.take_along_axis(d2, order, axis=1)), order


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(7)
    train = rng.normal(size=(300, 4))
    queries = rng.normal(size=(50, 4))
    labels = rng.integers(-2, 3, size=300)
    values = train[:, 0] * 2 + rng.normal(size=300)
    return train, queries, labels, values


# ---- exact neighbours and predictions -------------------------------------------------


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("train_layout", ["c", "fortran", "column_slice"])
@pytest.mark.parametrize("query_layout", ["c", "fortran", "column_slice"])
def test_kneighbors_match_a_numpy_reference_in_every_layout(data, algorithm, train_layout, query_layout):
    train, queries, labels, _ = data
    model = vm.KNeighborsClassifier(n_neighbors=6, algorithm=algorithm)
    model.fit(layouts(train)[train_layout], labels)
    distances, indices = model.kneighbors(layouts(queries)[query_layout])
    want_d, want_i = reference_neighbors(train, queries, 6)
    assert indices.dtype == np.float64 and distances.shape == (50, 6)
    np.testing.assert_array_equal(indices, want_i.astype(float))
    np.testing.assert_allclose(distances, want_d, rtol=1e-12)


@pytest.mark.parametrize("weights", ["uniform", "distance"])
@pytest.mark.parametrize("algorithm", ["brute", "kd_tree"])
def test_predictions_match_a_numpy_reference(data, weights, algorithm):
    train, queries, labels, values = data
    k = 7
    _, idx = reference_neighbors(train, queries, k)
    dist = np.sqrt(((queries[:, None, :] - train[idx]) ** 2).sum(axis=2))
    w = np.ones_like(dist) if weights == "uniform" else 1.0 / dist
    classes = np.unique(labels)
    proba = np.stack([(w * (labels[idx] == c)).sum(axis=1) for c in classes], axis=1)
    proba /= proba.sum(axis=1, keepdims=True)

    classifier = vm.KNeighborsClassifier(k, weights, algorithm)
    classifier.fit(train, labels)
    np.testing.assert_allclose(classifier.predict_proba(queries), proba, rtol=1e-12)
    # Ties in the vote go to the smallest label, which argmax over ascending classes picks first.
    np.testing.assert_array_equal(classifier.predict(queries), classes[np.argmax(np.round(proba, 12), axis=1)])

    regressor = vm.KNeighborsRegressor(k, weights, algorithm)
    regressor.fit(train, values)
    np.testing.assert_allclose(regressor.predict(queries), (w * values[idx]).sum(axis=1) / w.sum(axis=1), rtol=1e-12)


def test_brute_and_tree_agree_on_tie_free_data(data):
    train, queries, labels, values = data
    results = []
    for algorithm in ("brute", "kd_tree"):
        c = vm.KNeighborsClassifier(5, "distance", algorithm)
        c.fit(train, labels)
        r = vm.KNeighborsRegressor(5, "uniform", algorithm)
        r.fit(train, values)
        results.append((c.predict(queries), c.predict_proba(queries), r.predict(queries), c.kneighbors(queries, 300)))
    (a, b) = results
    for x, y in zip(a[:3], b[:3]):
        np.testing.assert_array_equal(x, y)
    np.testing.assert_array_equal(a[3][1], b[3][1])


REPRODUCE = """
import hashlib, numpy as np, velmoran._core as vm
rng = np.random.default_rng(5)
X = rng.normal(size=(2000, 5)).round(1)  # rounded: many ties
Q = rng.normal(size=(700, 5)).round(1)
y = rng.integers(0, 4, size=2000)
parts = []
for algorithm in ("brute", "kd_tree"):
    c = vm.KNeighborsClassifier(6, "distance", algorithm)
    c.fit(X, y)
    r = vm.KNeighborsRegressor(40, "uniform", algorithm)
    r.fit(X, X[:, 0])
    parts += [c.predict(Q), c.predict_proba(Q), r.predict(Q), *c.kneighbors(Q[:699], 9)]
    parts += [a for found in c.radius_neighbors(Q[:699], 0.8) for a in found]
parts.append(vm.LocalOutlierFactor(10, 0.05).fit_predict(X))
parts += list(vm.VectorStore(X).search(Q[0], 50))
print(hashlib.sha256(b"".join(p.tobytes() for p in parts)).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size():
    def run(threads):
        env = {k: v for k, v in os.environ.items() if k not in ("VELMORAN_NUM_THREADS", "OMP_NUM_THREADS")}
        env["VELMORAN_NUM_THREADS"] = str(threads)
        return subprocess.run([sys.executable, "-c", REPRODUCE], env=env, capture_output=True, text=True, check=True).stdout

    one = run(1)
    assert len(one.split()) == 1
    assert run(3) == one == run(8)


def test_predictions_do_not_depend_on_row_order_of_the_calls(data):
    # Rows run on the pool; each row's answer is its own.
    train, queries, labels, _ = data
    model = vm.KNeighborsClassifier(3, "distance", "kd_tree")
    model.fit(train, labels)
    whole = model.predict_proba(queries)
    for i in (0, 17, 49):
        np.testing.assert_array_equal(model.predict_proba(queries[i : i + 1]), whole[i : i + 1])


def test_tied_rows_follow_each_search():
    # Rows at -1 and 1 tie for a query at 0: brute force keeps the lower index; the
    # tree keeps the row it visits first (its root, the larger first coordinate).
    X = np.array([[-1.0], [1.0]])
    expected = {"brute": 0.0, "kd_tree": 1.0}
    for algorithm, index in expected.items():
        model = vm.KNeighborsRegressor(1, algorithm=algorithm)
        model.fit(X, np.array([10.0, 20.0]))
        assert model.kneighbors(np.zeros((1, 1)))[1][0, 0] == index
        # Both rows listed, equal distances in each search's order.
        assert list(model.kneighbors(np.zeros((1, 1)), 2)[1][0]) == [index, 1.0 - index]


def test_labels_proba_columns_and_vote_ties():
    X = np.array([[0.0], [1.0], [2.0], [3.0]])
    y = np.array([7, -2, 7, 3])
    model = vm.KNeighborsClassifier(n_neighbors=2)
    model.fit(X, y)
    # Columns -2, 3, 7; a query at 0.5 sees labels 7 and -2 once each: the tie goes to -2.
    np.testing.assert_array_equal(model.predict_proba(np.array([[0.5], [2.5]])), [[0.5, 0, 0.5], [0, 0.5, 0.5]])
    np.testing.assert_array_equal(model.predict(np.array([[0.5], [2.5], [0.1]])), [-2, 3, -2])
    weighted = vm.KNeighborsClassifier(2, "distance")
    weighted.fit(X, y)
    np.testing.assert_array_equal(weighted.predict(np.array([[0.5], [0.1], [2.9]])), [-2, 7, 3])


@pytest.mark.parametrize(
    "labels",
    [
        [5, 3, 5, 4, 3, 9],  # a short range of values
        [np.iinfo(np.int64).max, np.iinfo(np.int64).min, 0, -1, np.iinfo(np.int64).max, 1 << 40],  # the widest
        [-(1 << 62), 1 << 62, 3, 3, -(1 << 62), 2],
    ],
)
def test_classes_are_the_sorted_distinct_labels(labels):
    X = np.arange(len(labels), dtype=float)[:, None] * 10
    model = vm.KNeighborsClassifier(1)
    model.fit(X, np.array(labels, dtype=np.int64))
    classes = np.unique(labels)
    proba = model.predict_proba(X)
    np.testing.assert_array_equal(classes[np.argmax(proba, axis=1)], labels)
    assert proba.shape == (len(labels), len(classes))
    np.testing.assert_array_equal(model.predict(X), labels)


def test_distance_weights_exact_duplicates_and_overflow():
    X = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
    regressor = vm.KNeighborsRegressor(3, "distance")
    regressor.fit(X, np.array([5.0, 100.0, 100.0]))
    # The duplicate weighs 1e15 against two weights of 1.
    assert regressor.predict(np.zeros((1, 2)))[0] == pytest.approx(5.0, abs=1e-12)

    # Every squared distance overflows to infinity: all weights are 0.
    huge = np.array([[1e200], [-1e200]])
    regressor = vm.KNeighborsRegressor(2, "distance")
    regressor.fit(huge, np.array([1.0, 2.0]))
    assert regressor.predict(np.array([[0.0]]))[0] == 0.0
    classifier = vm.KNeighborsClassifier(2, "distance")
    classifier.fit(huge, np.array([4, 9]))
    np.testing.assert_array_equal(classifier.predict_proba(np.array([[0.0]])), [[0.0, 0.0]])
    assert classifier.predict(np.array([[0.0]]))[0] == 4


def test_zero_rows_and_all_training_rows():
    X = np.arange(10.0).reshape(5, 2)
    model = vm.KNeighborsClassifier(n_neighbors=5)
    model.fit(X, np.array([1, 1, 2, 2, 2]))
    assert model.predict(np.empty((0, 2))).shape == (0,)
    assert model.predict_proba(np.empty((0, 2))).shape == (0, 2)
    assert [a.shape for a in model.kneighbors(np.empty((0, 2)), 3)] == [(0, 3), (0, 3)]
    assert model.radius_neighbors(np.empty((0, 2)), 1.0) == ([], [])
    np.testing.assert_array_equal(model.predict(X), [2, 2, 2, 2, 2])


def test_kneighbors_arguments():
    X = np.arange(12.0).reshape(6, 2)
    model = vm.KNeighborsRegressor(n_neighbors=2)
    model.fit(X, np.arange(6.0))
    d, i = model.kneighbors(X[4:5], return_distance=False)
    assert i.tolist() == [[4.0, 3.0]] and d[0, 0] == 0.0
    assert model.kneighbors(X[:1], None)[1].shape == (1, 2)
    assert model.kneighbors(X[:1], n_neighbors=6)[1].tolist() == [[0.0, 1.0, 2.0, 3.0, 4.0, 5.0]]
    assert model.kneighbors(X[:1], return_distance=np.bool_(True))[1].shape == (1, 2)
    with pytest.raises(TypeError):
        model.kneighbors(X[:1], return_distance=1)


# ---- radius queries --------------------------------------------------------------------


@pytest.mark.parametrize("algorithm", ["brute", "kd_tree"])
def test_radius_neighbors(algorithm):
    X = np.array([[3.0, 4.0], [0.0, 5.0], [1.0, 0.0], [9.0, 9.0], [0.0, 0.0]])
    model = vm.KNeighborsRegressor(1, algorithm=algorithm)
    model.fit(X, np.zeros(5))
    q = np.zeros((1, 2))

    def ask(radius):
        distances, indices = model.radius_neighbors(q, radius)
        assert isinstance(distances, list) and isinstance(indices, list)
        return distances[0].tolist(), indices[0].tolist()

    # Inclusive at the radius; equal distances in ascending row order.
    assert ask(5.0) == ([0.0, 1.0, 5.0, 5.0], [4.0, 2.0, 0.0, 1.0])
    assert ask(0.0) == ask(-0.0) == ([0.0], [4.0])
    assert ask(math.inf)[1] == [4.0, 2.0, 0.0, 1.0, 3.0]
    assert len(model.radius_neighbors(np.zeros((3, 2)), 1.0)[0]) == 3
    # A radius below 0 or NaN selects no ball: refused, where it once gave the ball of |radius| or nothing.
    for radius, shown in [(-5.0, "-5"), (-1e-300, "-0.000"), (math.nan, "NaN"), (-math.inf, "-inf")]:
        with pytest.raises(ValueError, match=f"^radius must be at least 0, got {shown}"):
            model.radius_neighbors(q, radius)


def radius_reference(train, queries, radius):
    """Per query, the rows within the radius ordered by (squared distance, row), the squared distances
    summed column by column from 0.0 as the searches sum them, so that the answer is exact to the bit."""
    found = []
    for q in queries:
        d2 = np.zeros(len(train))
        for c in range(train.shape[1]):
            d2 += (q[c] - train[:, c]) ** 2
        kept = np.flatnonzero(d2 <= radius * radius)
        kept = kept[np.lexsort((kept, d2[kept]))]
        found.append((np.sqrt(d2[kept]), kept.astype(float)))
    return found


def radius_cases():
    """(training rows, queries, radii) on which the tree's pruning meets ties, repeats and the boundary."""
    rng = np.random.default_rng(23)
    rounded = rng.normal(size=(3000, 3)).round(1)  # many rows at equal distances
    repeated = np.repeat(rng.normal(size=(40, 2)).round(1), 25, axis=0)  # every row 25 times
    grid = np.stack(np.meshgrid(np.arange(12.0), np.arange(12.0)), axis=-1).reshape(-1, 2)  # boundary at whole radii
    one_column = rng.integers(-50, 50, size=(2000, 1)).astype(float)
    wide = rng.normal(size=(1500, 40)).round(1)
    offset = 1e8 + rng.normal(size=(2000, 3)).round(1)  # far from the origin, many equal distances
    return {
        "rounded": (rounded, np.concatenate([rounded[:40], rng.normal(size=(40, 3)).round(1)]), [0.0, 0.3, 1.1]),
        "repeated": (repeated, np.concatenate([repeated[::50], rng.normal(size=(20, 2))]), [0.0, 0.5, 2.0]),
        "grid": (grid, grid[::7] + 0.5 * (np.arange(len(grid[::7]))[:, None] % 2), [0.0, 1.0, 2.0, 5.0]),
        "one_column": (one_column, np.array([[-60.0], [0.0], [0.5], [17.0], [49.0]]), [0.0, 1.0, 3.5, 60.0]),
        "wide": (wide, np.concatenate([wide[:10], rng.normal(size=(10, 40)).round(1)]), [0.0, 7.0, 8.5]),
        "offset": (offset, np.concatenate([offset[:20], 1e8 + rng.normal(size=(20, 3)).round(1)]), [0.0, 0.3, 1.1]),
    }


@pytest.mark.parametrize("case", ["rounded", "repeated", "grid", "one_column", "wide", "offset"])
def test_radius_queries_of_both_searches_match_the_exact_answer(case):
    train, queries, radii = radius_cases()[case]
    # Radii past the farthest row keep every row, sorted.
    farthest = max(np.sqrt(((q - train) ** 2).sum(axis=1)).max() for q in queries)
    radii = radii + [2 * farthest, math.inf]
    models = []
    for algorithm in ("brute", "kd_tree"):
        model = vm.KNeighborsRegressor(1, algorithm=algorithm)
        model.fit(train, np.zeros(len(train)))
        models.append(model)
    for radius in radii:
        want = radius_reference(train, queries, radius)
        if radius > farthest:
            assert all(len(i) == len(train) for _, i in want)
        for model in models:
            distances, indices = model.radius_neighbors(queries, radius)
            for (d, i), (want_d, want_i) in zip(zip(distances, indices), want):
                assert d.tobytes() == want_d.tobytes() and i.tobytes() == want_i.tobytes()


def test_radius_neighbors_of_both_searches_agree_bit_for_bit():
    # Rounded rows tie often; more training rows than one pass over the blocks
    # and a query count that is no multiple of the query groups or tiles.
    rng = np.random.default_rng(11)
    X = rng.normal(size=(2500, 5)).round(1)
    Q = layouts(rng.normal(size=(101, 5)).round(1))["column_slice"]
    found = []
    for algorithm in ("brute", "kd_tree"):
        model = vm.KNeighborsRegressor(1, algorithm=algorithm)
        model.fit(X, np.zeros(2500))
        found.append(model.radius_neighbors(Q, 1.1))
    (brute_d, brute_i), (tree_d, tree_i) = found
    assert sum(len(i) for i in brute_i) > 2000
    for a, b in zip(brute_d + brute_i, tree_d + tree_i):
        assert a.tobytes() == b.tobytes()
    d2 = ((Q[7] - X) ** 2).sum(axis=1)
    kept = np.flatnonzero(d2 <= 1.1**2)
    np.testing.assert_array_equal(brute_i[7], kept[np.lexsort((kept, d2[kept]))].astype(float))


# ---- mended faults ----------------------------------------------------------------------


@pytest.mark.parametrize("cls", [vm.KNeighborsClassifier, vm.KNeighborsRegressor])
def test_zero_neighbours(cls):
    X = np.arange(6.0).reshape(3, 2)
    y = np.arange(3).astype(np.int64 if cls is vm.KNeighborsClassifier else np.float64)
    # The constructor keeps n_neighbors 0; fit refuses it and leaves the model unfitted.
    model = cls(n_neighbors=0)
    with pytest.raises(ValueError, match="^n_neighbors must be at least 1, got 0$"):
        model.fit(X, y)
    with pytest.raises(ValueError, match=f"^{cls.__name__} is not fitted yet$"):
        model.predict(X)
    # kneighbors asks for at least one neighbour of its own, where it once returned (3, 0) arrays.
    for algorithm in ("brute", "kd_tree"):
        model = cls(n_neighbors=2, algorithm=algorithm)
        model.fit(X, y)
        with pytest.raises(ValueError, match="^n_neighbors must be greater than 0$"):
            model.kneighbors(X, 0)
        assert model.kneighbors(X, 1)[1].tolist() == [[0.0], [1.0], [2.0]]
        # Checked after the query, before the count of training rows.
        with pytest.raises(ValueError, match="Feature mismatch"):
            model.kneighbors(np.zeros((1, 3)), 0)


# ---- construction, messages and failed fits ----------------------------------------------


def test_construction_defaults_and_signatures():
    assert vm.KNeighborsClassifier.__text_signature__ == '(n_neighbors=5, weights="uniform", algorithm="brute")'
    assert vm.KNeighborsClassifier.kneighbors.__text_signature__ == "($self, X, n_neighbors=None, return_distance=True)"
    assert vm.LocalOutlierFactor.__text_signature__ == "(n_neighbors=20, contamination=0.1)"
    assert vm.VectorStore.search.__text_signature__ == "($self, query, k)"
    model = vm.KNeighborsClassifier(np.int64(2))
    model.fit(np.arange(6.0).reshape(3, 2), np.array([0, 1, 1]))
    assert model.kneighbors(np.zeros((1, 2)))[1].shape == (1, 2)
    assert not hasattr(model, "__setstate__")


def _fitted(cls, **kwargs):
    model = cls(**kwargs)
    y = np.array([0, 1, 1]) if cls is vm.KNeighborsClassifier else np.array([0.0, 1.0, 1.0])
    model.fit(np.arange(6.0).reshape(3, 2), y)
    return model


NAN_ROWS = np.array([[0.0, np.nan]])
INF_ROWS = np.array([[0.0, np.inf]])


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vm.KNeighborsClassifier(weights="Distance"), ValueError,
         "Unknown weight type: 'Distance'. Use 'uniform' or 'distance'."),
        (lambda: vm.KNeighborsRegressor(algorithm="balltree"), ValueError,
         "Unknown algorithm: 'balltree'. Use 'brute', 'kd_tree', 'ball_tree', or 'auto'."),
        (lambda: vm.KNeighborsClassifier(weights="x", algorithm="y"), ValueError,
         "Unknown weight type: 'x'. Use 'uniform' or 'distance'."),
        (lambda: vm.KNeighborsClassifier(n_neighbors=-1), ValueError, "n_neighbors must be at least 0, got -1"),
        (lambda: vm.KNeighborsClassifier(n_neighbors=2.0), TypeError, None),
        (lambda: vm.KNeighborsRegressor(5).fit(np.zeros((4, 2)), np.zeros(4)), ValueError, "n_neighbors=5 is greater than n_samples=4"),
        (lambda: vm.KNeighborsClassifier(1).fit(np.zeros((2, 2)), np.zeros(2)), TypeError, None),
        (lambda: vm.KNeighborsRegressor(1).fit(np.zeros((2, 2)), np.zeros(2, np.int64)), TypeError, None),
        # Not fitted is reported before the values are looked at.
        (lambda: vm.KNeighborsClassifier().radius_neighbors(NAN_ROWS, 1.0), ValueError, "KNeighborsClassifier is not fitted yet"),
        (lambda: _fitted(vm.KNeighborsClassifier, n_neighbors=1).predict_proba(NAN_ROWS), ValueError,
         "Input contains NaN or infinity values"),
        (lambda: _fitted(vm.KNeighborsRegressor, n_neighbors=1).radius_neighbors(INF_ROWS, 1.0), ValueError,
         "Input contains NaN or infinity values"),
        (lambda: _fitted(vm.KNeighborsClassifier, n_neighbors=1).kneighbors(np.zeros((1, 2)), -1), ValueError,
         "n_neighbors must be at least 0, got -1"),
        (lambda: _fitted(vm.KNeighborsClassifier, n_neighbors=1).predict(np.zeros((1, 2), np.float32)), TypeError, None),
        (lambda: _fitted(vm.KNeighborsClassifier, n_neighbors=1).radius_neighbors(np.zeros((1, 2)), "1"), TypeError, None),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message


@pytest.mark.parametrize("algorithm", ["brute", "kd_tree"])
def test_a_failed_refit_keeps_the_earlier_fit(algorithm):
    model = vm.KNeighborsRegressor(2, algorithm=algorithm)
    model.fit(np.array([[0.0], [1.0], [5.0]]), np.array([1.0, 3.0, 9.0]))
    before = model.predict(np.array([[0.2]]))
    for X, y in [(np.zeros((4, 1)), np.zeros(3)), (np.array([[np.nan], [0.0]]), np.zeros(2)), (np.zeros((1, 1)), np.zeros(1))]:
        with pytest.raises(ValueError):
            model.fit(X, y)
    assert model.predict(np.array([[0.2]])) == before == 2.0


# ---- LocalOutlierFactor -----------------------------------------------------------------


def test_lof_labels_the_isolated_row():
    X = np.r_[np.arange(9.0), 100.0][:, None]
    for layout in layouts(np.c_[X, np.zeros(10)]).values():
        labels = vm.LocalOutlierFactor(n_neighbors=2, contamination=0.1).fit_predict(layout)
        assert labels.dtype == np.int64
        assert labels.tolist() == [1] * 9 + [-1]


@pytest.mark.parametrize(
    "rows, contamination, at_least, exactly",
    [
        (8, 0.25, 2, None),
        (8, 0.26, 3, None),
        (8, 1.0, 8, 8),
    ],
)
def test_lof_outlier_counts(rows, contamination, at_least, exactly):
    X = np.random.default_rng(3).normal(size=(rows, 3))
    labels = vm.LocalOutlierFactor(n_neighbors=3, contamination=contamination).fit_predict(X)
    outliers = int((labels == -1).sum())
    assert outliers >= at_least and set(labels.tolist()) <= {-1, 1}
    if exactly is not None:
        assert outliers == exactly


# A share at or below 0, or NaN, still flagged one row and one above 1 every row;
# no neighbours gave every row the NaN factor of 0 / 0, never an outlier.
@pytest.mark.parametrize(
    "kwargs, shown",
    [
        (dict(contamination=0.0), "contamination must be in (0, 1], got 0"),
        (dict(contamination=-3.0), "contamination must be in (0, 1], got -3"),
        (dict(contamination=math.nan), "contamination must be in (0, 1], got NaN"),
        (dict(contamination=1.5), "contamination must be in (0, 1], got 1.5"),
        (dict(contamination=-math.inf), "contamination must be in (0, 1], got -inf"),
        (dict(n_neighbors=0), "n_neighbors must be at least 1, got 0"),
        (dict(n_neighbors=-1), "n_neighbors must be at least 1, got -1"),
    ],
)
def test_lof_settings_without_meaning_are_refused(kwargs, shown):
    with pytest.raises(ValueError, match=f"^{re.escape(shown)}$"):
        vm.LocalOutlierFactor(**kwargs)


def planted_outliers():
    """100 points 25 times each, then 20 rows far from all of them."""
    rng = np.random.default_rng(0)
    far = rng.uniform(-12, 12, size=(20, 2))
    return np.vstack([np.repeat(rng.normal(size=(100, 2)), 25, axis=0), far + 6 * np.sign(far)])


@pytest.mark.parametrize(
    "X, n_neighbors, contamination, outliers",
    [
        # k + 1 identical rows share one finite factor; the two isolated rows, of one
        # factor too, lie below it.
        (np.array([[0.0], [0.0], [0.0], [5.0], [9.0]]), 2, 0.4, [3, 4]),
        (np.array([[0.0], [0.0], [0.0], [5.0], [9.0]]), 2, 0.2, []),
        # Every row repeated more than k times: all factors tie, and the block
        # overruns the wanted count, so no row is an outlier.
        (np.random.default_rng(0).integers(0, 5, size=(1000, 2)).astype(float), 20, 0.1, []),
        (planted_outliers(), 20, 0.1, list(range(2500, 2520))),
        (planted_outliers() * 1e-12, 20, 0.1, list(range(2500, 2520))),
        # No columns: every row is the same.
        (np.empty((6, 0)), 2, 0.2, []),
    ],
    ids=["k+1 copies", "k+1 copies, tie overruns", "integer grid", "planted outliers", "planted outliers, small units", "no columns"],
)
def test_lof_repeated_rows(X, n_neighbors, contamination, outliers):
    labels = vm.LocalOutlierFactor(n_neighbors=n_neighbors, contamination=contamination).fit_predict(X)
    assert set(labels.tolist()) <= {-1, 1}
    assert np.flatnonzero(labels == -1).tolist() == outliers


@pytest.mark.parametrize("contamination, outliers", [(0.1, [0, 10]), (0.05, [])])
def test_lof_rows_tied_at_the_threshold_are_outliers_together_or_not_at_all(contamination, outliers):
    # Mirror images around the middle of 0..8: the two far rows share one factor.
    X = np.r_[-96.0, np.arange(9.0), 104.0][:, None]
    labels = vm.LocalOutlierFactor(n_neighbors=2, contamination=contamination).fit_predict(X)
    assert np.flatnonzero(labels == -1).tolist() == outliers


@pytest.mark.parametrize(
    "X, n_neighbors, message",
    [
        (np.array([[0.0], [np.nan]]), 1, "Input contains NaN or infinity values"),
        (np.array([[0.0], [np.inf]]), 9, "Input contains NaN or infinity values"),
        (np.empty((0, 3)), 1, "Input array is empty"),
        (np.zeros((5, 2)), 5, "n_neighbors=5 must be below n_samples=5"),
        (np.zeros((5, 2)), 7, "n_neighbors=7 must be below n_samples=5"),
    ],
)
def test_lof_errors_keep_the_earlier_fit(X, n_neighbors, message):
    model = vm.LocalOutlierFactor(n_neighbors=n_neighbors)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit_predict(X)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X)


def test_lof_fit_and_arguments():
    model = vm.LocalOutlierFactor(4)
    assert model.fit(np.random.default_rng(0).normal(size=(5, 2))) is None
    with pytest.raises(OverflowError):
        vm.LocalOutlierFactor(2**64)
    with pytest.raises(TypeError):
        model.fit(np.zeros(5))


# ---- VectorStore --------------------------------------------------------------------------


def test_vector_store_orders_by_distance_then_index():
    store = vm.VectorStore(np.array([[3.0, 4.0], [0.0, 0.0]]))
    indices, distances = store.search(np.zeros(2), 2)
    assert indices.dtype == np.int64 and distances.dtype == np.float64
    assert indices.tolist() == [1, 0] and distances.tolist() == [0.0, 5.0]

    store = vm.VectorStore(np.array([[1.0, 0.0], [0.0, 0.0], [0.0, 1.0], [-1.0, 0.0], [0.0, 0.0]]))
    assert store.search(np.zeros(2), 10)[0].tolist() == [1, 4, 0, 2, 3]
    assert store.search(np.zeros(2), 3)[0].tolist() == [1, 4, 0]


def test_vector_store_matches_a_numpy_reference_through_strides():
    rng = np.random.default_rng(11)
    vectors = rng.normal(size=(500, 6))
    query = rng.normal(size=6)
    want = np.sqrt(((vectors - query) ** 2).sum(axis=1))
    order = np.argsort(want, kind="stable")[:25]
    for layout in layouts(vectors).values():
        store = vm.VectorStore(layout)
        layout[:] = 0  # the store keeps its own copy
        indices, distances = store.search(np.repeat(query, 2)[::2], 25)
        np.testing.assert_array_equal(indices, order)
        np.testing.assert_allclose(distances, want[order], rtol=1e-12)


def column_order_distances(vectors, query):
    """Euclidean distances with each sum taken in column order from +0.0, as the store sums them."""
    sums = np.zeros(len(vectors))
    for c in range(vectors.shape[1]):
        sums = sums + (vectors[:, c] - query[c]) ** 2
    return np.sqrt(sums)


def scaled_rows(rng, n, d, kind):
    if kind == "clustered":  # near rows far out from the origin: no row can be ruled out cheaply
        return 1000.0 + rng.normal(scale=1e-3, size=(n, d))
    if kind == "offset":  # columns far from zero, as positions or prices are
        return 1e8 + rng.normal(size=(n, d))
    if kind == "timestamp":  # one column of ascending times beside normal ones
        return np.c_[rng.normal(size=(n, d - 1)), 1.7e9 + np.sort(rng.uniform(0, 5 * n, size=n))]
    if kind == "mixed":  # scales from subnormal squares to near overflow, changing from block to block
        return rng.normal(size=(n, d)) * 10.0 ** rng.choice([-160, -3, 0, 5, 150], size=(n, 1))
    if kind == "ties":
        return rng.integers(-1, 2, size=(n, d)).astype(float)
    return rng.normal(size=(n, d)) * 10.0 ** {"tiny": -160, "huge": 150, "normal": 0}[kind]


@pytest.mark.parametrize("kind", ["normal", "tiny", "huge", "clustered", "mixed", "ties"])
def test_vector_store_is_bit_exact_at_every_scale(kind):
    rng = np.random.default_rng(len(kind))
    vectors = scaled_rows(rng, 20_003, 5, kind)
    store = vm.VectorStore(vectors)
    for query in (vectors[17] + vectors[0] * 1e-3, vectors[9_000].copy(), scaled_rows(rng, 1, 5, kind)[0]):
        want = column_order_distances(vectors, query)
        order = np.argsort(want, kind="stable")
        for k in (1, 10, 300):
            indices, distances = store.search(query, k)
            np.testing.assert_array_equal(indices, order[:k])
            np.testing.assert_array_equal(distances, want[order[:k]])


@pytest.mark.parametrize("kind", ["normal", "tiny", "huge", "clustered", "mixed", "ties", "offset", "timestamp"])
def test_brute_kneighbors_are_bit_exact_at_every_scale(kind):
    # Rows are screened by a bound from dot products; the distances that decide, and those
    # returned, are each summed from differences in column order, at any scale and any k.
    rng = np.random.default_rng(len(kind) + 1)
    train = scaled_rows(rng, 3_001, 7, kind)
    queries = np.vstack([train[17] + train[0] * 1e-3, train[2_000], scaled_rows(rng, 9, 7, kind)])
    model = vm.KNeighborsRegressor(algorithm="brute")
    model.fit(train, np.zeros(len(train)))
    for k in (1, 5, 32, 33, 100, 256):
        distances, indices = model.kneighbors(queries, k)
        d2, order = exact_neighbors(train, queries, k)
        np.testing.assert_array_equal(indices, order.astype(float))
        np.testing.assert_array_equal(distances, np.sqrt(d2))


def exact_neighbors(train, queries, k):
    """The k nearest rows by (squared distance summed in column order, row) and those squared distances."""
    d2 = np.zeros((len(queries), len(train)))
    for c in range(train.shape[1]):
        d2 += (queries[:, c : c + 1] - train[:, c]) ** 2
    order = np.lexsort((np.broadcast_to(np.arange(len(train)), d2.shape), d2), axis=1)[:, :k]
    return np.take_along_axis(d2, order, axis=1), order


def reference_lof_labels(X, k, contamination):
    """LocalOutlierFactor's labels from exact neighbour lists, each sum taken in neighbour order."""
    d2, order = exact_neighbors(X, X, k + 1)
    kdist = np.sqrt(d2[:, k])
    reach = np.zeros(len(X))
    for j in range(1, k + 1):
        reach = reach + np.fmax(np.sqrt(d2[:, j]), kdist[order[:, j]])
    lrd = k / np.maximum(reach, k * 1e-10 * (kdist.max() or 1.0))
    sums = np.zeros(len(X))
    for j in range(1, k + 1):
        sums = sums + lrd[order[:, j]]
    factors = -(sums / (k * lrd))
    ranked = np.sort(factors)
    wanted = min(max(math.ceil(len(X) * contamination), 1), len(X))
    threshold = ranked[wanted - 1]
    ties_fit = wanted == len(X) or threshold < ranked[wanted]
    return np.where((factors < threshold) | (ties_fit & (factors == threshold)), -1, 1)


OFFSET_DATA = {
    "offset 1e8": lambda rng: 1e8 + rng.normal(size=(700, 5)),
    "blobs and a timestamp": lambda rng: np.c_[rng.normal(size=(700, 4)) + rng.integers(0, 4, size=(700, 1)) * 3,
                                               1.7e9 + np.arange(700.0)],
}


@pytest.mark.parametrize("kind", OFFSET_DATA)
@pytest.mark.parametrize("k", [31, 32, 33, 100])
def test_estimators_and_lof_on_offset_data_at_every_k(kind, k):
    rng = np.random.default_rng(k)
    X = OFFSET_DATA[kind](rng)
    train, queries = X[:600], X[600:]
    labels = rng.integers(0, 3, size=600)
    values = rng.normal(size=600)
    d2, order = exact_neighbors(train, queries, k)

    classifier = vm.KNeighborsClassifier(k, "distance", "brute")
    classifier.fit(train, labels)
    distances, indices = classifier.kneighbors(queries)
    np.testing.assert_array_equal(indices, order.astype(float))
    np.testing.assert_array_equal(distances, np.sqrt(d2))
    weights = np.where(np.sqrt(d2) < 1e-15, 1e15, 1.0 / np.sqrt(d2))
    votes, total = np.zeros((len(queries), 3)), np.zeros((len(queries), 1))
    for j in range(k):  # summed in neighbour order, as the estimator sums them
        votes[np.arange(len(queries)), labels[order[:, j]]] += weights[:, j]
        total += weights[:, j : j + 1]
    np.testing.assert_array_equal(classifier.predict_proba(queries), votes / total)

    regressor = vm.KNeighborsRegressor(k, "uniform", "brute")
    regressor.fit(train, values)
    total = np.zeros(len(queries))
    for j in range(k):
        total = total + values[order[:, j]]
    np.testing.assert_array_equal(regressor.predict(queries), total / k)

    lof = vm.LocalOutlierFactor(n_neighbors=k, contamination=0.05)
    np.testing.assert_array_equal(lof.fit_predict(X[:300]), reference_lof_labels(X[:300], k, 0.05))


@pytest.mark.parametrize("algorithm", ["brute", "kd_tree"])
def test_rows_whose_norms_overflow_are_still_found(algorithm):
    # |q|² + |x|² overflows for row 1, not its distance: it is the nearest all the same.
    X, q = np.array([[0.3e154], [0.6e154]]), np.array([[1.25e154]])
    regressor = vm.KNeighborsRegressor(1, "uniform", algorithm)
    regressor.fit(X, np.array([0.0, 1.0]))
    distances, indices = regressor.kneighbors(q)
    assert indices.tolist() == [[1.0]] and distances.tolist() == [[6.5e153]]
    assert regressor.predict(q).tolist() == [1.0]
    found = regressor.radius_neighbors(q, 0.7e154)
    assert [a.tolist() for a in found[0] + found[1]] == [[6.5e153], [1.0]]
    classifier = vm.KNeighborsClassifier(1, "uniform", algorithm)
    classifier.fit(X, np.array([4, 9]))
    assert classifier.predict(q).tolist() == [9]


def searching_classes():
    return {entry.name for entry in ENTRIES if {"kneighbors", "radius_neighbors", "search"} & set(dir(entry.cls))}


def test_every_class_that_searches_neighbours_is_in_the_table():
    assert searching_classes() == set(NEIGHBOUR_SEARCHES)


FAR_AND_HUGE = {
    "offset 1e8": lambda rng: 1e8 + rng.normal(size=(400, 4)),
    "offset 1e9": lambda rng: 1e9 + rng.normal(size=(400, 4)),
    "timestamp column": lambda rng: np.c_[rng.normal(size=(400, 3)), 1.7e9 + np.sort(rng.uniform(0, 2e3, size=400))],
    "squares overflow": lambda rng: rng.uniform(0.2, 1.3, size=(400, 1)) * 1e154,
}


@pytest.mark.parametrize("data", FAR_AND_HUGE)
@pytest.mark.parametrize("name, method", [(n, m) for n in sorted(NEIGHBOUR_SEARCHES) for m in NEIGHBOUR_SEARCHES[n]])
def test_neighbour_searches_are_exact_far_from_the_origin_and_where_squares_overflow(name, method, data):
    X = FAR_AND_HUGE[data](np.random.default_rng(len(data)))
    train, queries = X[:340], X[340:]
    for k in (1, 33, 100):
        indices, distances = NEIGHBOUR_SEARCHES[name][method](train, queries, k)
        d2, order = exact_neighbors(train, queries, k)
        for q in range(len(queries)):
            if method == "radius":  # every row within the k-th distance, in (distance, row) order
                r2 = np.sqrt(d2[q, -1]) ** 2
                want_d2 = exact_neighbors(train, queries[q : q + 1], len(train))[0][0]
                want_i = exact_neighbors(train, queries[q : q + 1], len(train))[1][0][want_d2 <= r2]
                want_d = np.sqrt(want_d2[want_d2 <= r2])
            else:
                want_i, want_d = order[q], np.sqrt(d2[q])
            np.testing.assert_array_equal(indices[q], want_i)
            np.testing.assert_array_equal(distances[q], want_d)


def test_lof_finds_neighbours_whose_norms_overflow():
    X = np.array([6.24, 7.83, 7.86, 8.07, 8.93, 10.04, 11.93, 12.22])[:, None] * 1e153
    labels = vm.LocalOutlierFactor(n_neighbors=2, contamination=0.25).fit_predict(X)
    assert labels.tolist() == reference_lof_labels(X, 2, 0.25).tolist() == [-1, 1, 1, 1, -1, 1, 1, 1]


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_vector_store_refuses_non_finite_vectors(bad):
    # Such a vector is at no distance from anything.
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        vm.VectorStore(np.array([[1.0, 2.0], [bad, 0.0]]))


def test_vector_store_refuses_a_non_finite_query_and_puts_overflowing_distances_last():
    vectors = np.array([[3.0], [1.0], [1e300], [0.0]])
    # A NaN query's distances are all NaN: it used to return the rows in index order.
    for bad in (np.nan, np.inf, -np.inf):
        with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
            vm.VectorStore(vectors).search(np.array([bad]), 4)
    # Squares beyond the float64 range are infinite distances, after every finite one.
    indices, distances = vm.VectorStore(vectors).search(np.array([1e300]), 4)
    assert indices.tolist() == [2, 0, 1, 3] and distances.tolist() == [0.0] + [math.inf] * 3


@pytest.mark.parametrize(
    "vectors, query, k, expected",
    [
        (np.empty((0, 3)), np.zeros(3), 4, []),
        (np.zeros((3, 2)), np.zeros(2), 0, []),
        (np.zeros((3, 2)), np.zeros(2), 9, [0, 1, 2]),
        (np.empty((2, 0)), np.empty(0), 2, [0, 1]),
    ],
)
def test_vector_store_sizes(vectors, query, k, expected):
    indices, distances = vm.VectorStore(vectors).search(query, k)
    assert indices.tolist() == expected and distances.tolist() == [0.0] * len(expected)
    assert indices.dtype == np.int64


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: vm.VectorStore(np.empty((0, 3))).search(np.zeros(2), 0), ValueError, "Query dimension does not match vector store"),
        (lambda: vm.VectorStore(np.zeros((2, 3))).search(np.zeros(4), 1), ValueError, "Query dimension does not match vector store"),
        (lambda: vm.VectorStore(np.zeros((2, 3))).search(np.zeros(3), -1), ValueError, "k must be at least 0, got -1"),
        (lambda: vm.VectorStore(np.zeros(3)), TypeError, None),
        (lambda: vm.VectorStore(np.zeros((2, 3))).search(np.zeros((1, 3)), 1), TypeError, None),
    ],
)
def test_vector_store_errors(make, error, message):
    with pytest.raises(error) as raised:
        make()
    if message is not None:
        assert str(raised.value) == message


# ---- the KD-tree against a literal model of its search ------------------------------------


def _literal_tree_search(X, query, k):
    """The tree search step by step: a node per median row (columns hold distinct values,
    so the median is unique), the bound taken once per node, strict admission, the
    heap's push and pop rules, then a stable sort of the heap array by distance."""
    n, d = X.shape

    def build(rows, depth):
        if not rows:
            return None
        axis = depth % d
        rows = sorted(rows, key=lambda r: X[r, axis])
        mid = len(rows) // 2
        return (rows[mid], axis, build(rows[:mid], depth + 1), build(rows[mid + 1 :], depth + 1))

    heap = []

    def push(entry):
        heap.append(entry)
        p = len(heap) - 1
        while p > 0 and heap[p] > heap[(p - 1) // 2]:
            heap[p], heap[(p - 1) // 2] = heap[(p - 1) // 2], heap[p]
            p = (p - 1) // 2

    def pop():
        last = heap.pop()
        if not heap:
            return
        heap[0] = last
        hole, end = 0, len(heap)
        child = 1
        while child + 1 < end:
            if not heap[child] > heap[child + 1]:
                child += 1
            heap[hole], heap[child] = heap[child], heap[hole]
            hole, child = child, 2 * child + 1
        if child + 1 == end:
            heap[hole], heap[child] = heap[child], heap[hole]
            hole = child
        while hole > 0 and heap[hole] > heap[(hole - 1) // 2]:
            heap[hole], heap[(hole - 1) // 2] = heap[(hole - 1) // 2], heap[hole]
            hole = (hole - 1) // 2

    def visit(node):
        row, axis, left, right = node
        dist = float(((query - X[row]) ** 2).sum())
        if len(heap) < k:
            push((dist, row))
        elif dist < heap[0][0]:
            pop()
            push((dist, row))
        bound = math.inf if len(heap) < k else heap[0][0]
        diff = query[axis] - X[row, axis]
        near, far = (left, right) if diff <= 0 else (right, left)
        if near is not None:
            visit(near)
        if far is not None and bound > diff * diff:
            visit(far)

    visit(build(list(range(n)), 0))
    return [row for _, row in sorted(heap, key=lambda e: e[0])]


@pytest.mark.parametrize("k", [1, 3, 7])
def test_tree_search_keeps_the_literal_order_among_tied_distances(k):
    rng = np.random.default_rng(k)
    # Small integers, distinct within each column: many rows tie on distance.
    X = np.stack([rng.permutation(40) - 20 for _ in range(3)], axis=1).astype(float)
    queries = rng.integers(-22, 23, size=(150, 3)).astype(float)
    model = vm.KNeighborsRegressor(k, algorithm="kd_tree")
    model.fit(X, np.zeros(40))
    got = model.kneighbors(queries)[1].astype(int).tolist()
    assert got == [_literal_tree_search(X, q, k) for q in queries]
