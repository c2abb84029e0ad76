"""IsolationForest: seeded isolation trees, path-length scores, the
contamination threshold and the -1 / 1 labels."""
import math

import numpy as np
import pytest

import velmoran._core as vm
from reference_rng import MASK, SeededStream

# ---- an independent reference: the seeded stream, tree growth and scoring ----


def c(m):
    if m < 2:
        return 0.0
    d = m - 1.0
    return (math.log(d) + 0.5772156649) * 2.0 - (d + d) / m


def grow(X, rows, depth, limit, rng):
    if len(rows) < 2 or depth >= limit:
        return ("leaf", len(rows))
    f = rng.bounded64(X.shape[1])
    values = [X[r, f] for r in rows]
    lo, hi = min(values), max(values)
    if abs(hi - lo) < 1e-15:
        return ("leaf", len(rows))
    split = rng.unit() * (hi - lo) + lo
    left = [r for r in rows if X[r, f] < split]
    right = [r for r in rows if not X[r, f] < split]
    if not left or not right:
        return ("leaf", len(rows))
    return ("node", f, split, grow(X, left, depth + 1, limit, rng), grow(X, right, depth + 1, limit, rng))


def path(tree, x):
    h = 0
    while tree[0] == "node":
        _, f, split, left, right = tree
        tree = left if split > x[f] else right
        h += 1
    return h if tree[1] < 2 else h + c(tree[1])


def scores(trees, X, normaliser):
    return [2.0 ** ((-sum(path(t, x) for t in trees) / len(trees)) / normaliser) for x in X]


def reference_fit(X, n_estimators, contamination, seed):
    n = len(X)
    psi = min(n, 256)
    limit = math.ceil(math.log2(psi))
    trees = []
    for i in range(n_estimators):
        rng = SeededStream((seed + i) & MASK)
        rows = list(range(n))
        if psi < n:
            rng.shuffle(rows)
        trees.append(grow(X, rows[:psi], 0, limit, rng))
    k = math.ceil(n * contamination)
    ranked = sorted(scores(trees, X, c(psi)), reverse=True)
    # The highest score left unflagged: the k-th itself when rows tied with it overrun k.
    if k == n:
        threshold = -math.inf
    else:
        threshold = ranked[k] if ranked[k] < ranked[k - 1] else ranked[k - 1]
    return trees, threshold, c(psi)


def reference_labels(fit, X):
    trees, threshold, normaliser = fit
    return np.array([-1 if s > threshold else 1 for s in scores(trees, X, normaliser)], dtype=np.int64)


def test_reference_stream_matches_known_outputs():
    rng = SeededStream(42)
    assert [rng.next() for _ in range(2)] == [2939647976913485485, 5612343741886906158]


@pytest.mark.parametrize(
    "n, d, n_estimators, contamination, seed",
    [
        (40, 3, 7, 0.1, 5),  # every row in every tree, no shuffle
        (40, 3, 7, 0.25, None),  # the fallback seed 42
        (300, 2, 4, 0.05, 2**64 - 2),  # shuffled sub-samples, member seeds wrap around
        (25, 2, 3, 0.01, 1),  # at least one row counts
        (25, 2, 3, 1.0, 1),  # every row counts
    ],
)
def test_labels_follow_the_reference_computation(n, d, n_estimators, contamination, seed):
    gen = np.random.default_rng(n + d)
    X = gen.normal(size=(n, d))
    X[:3] *= 6
    X[5, 0] = X[6, 0]  # a tie
    queries = gen.normal(scale=3, size=(30, d))
    fit = reference_fit(X, n_estimators, contamination, 42 if seed is None else seed)

    forest = vm.IsolationForest(n_estimators, contamination, seed)
    np.testing.assert_array_equal(forest.fit_predict(X), reference_labels(fit, X))
    np.testing.assert_array_equal(forest.predict(queries), reference_labels(fit, queries))


def test_flat_columns_still_take_their_feature_draw():
    # Column 0 is constant: a draw of it ends the branch, and the draw is still consumed.
    gen = np.random.default_rng(3)
    X = np.column_stack([np.full(30, 2.0), gen.normal(size=30), gen.normal(size=30)])
    fit = reference_fit(X, 6, 0.1, 11)
    forest = vm.IsolationForest(n_estimators=6, random_state=11)
    np.testing.assert_array_equal(forest.fit_predict(X), reference_labels(fit, X))


# ---- behaviour ----


@pytest.fixture
def data():
    gen = np.random.default_rng(0)
    X = gen.normal(size=(600, 4))
    X[:12] += 8
    return X


def test_outliers_are_labelled_anomalies(data):
    labels = vm.IsolationForest(random_state=0).fit_predict(data)
    assert labels.dtype == np.int64 and labels.shape == (600,)
    assert set(np.unique(labels)) == {-1, 1}
    assert (labels[:12] == -1).all()
    assert (labels == -1).sum() == 60  # ceil(600 * 0.1)


def test_a_planted_outlier_among_100_rows_is_flagged_at_one_percent():
    gen = np.random.default_rng(0)
    X = gen.normal(size=(100, 2))
    X[0] = [8.0, 8.0]
    labels = vm.IsolationForest(random_state=0, contamination=0.01).fit_predict(X)
    np.testing.assert_array_equal(np.flatnonzero(labels == -1), [0])


@pytest.mark.parametrize("contamination, flagged", [(0.01, 10), (0.05, 50), (0.1, 100), (0.2, 200), (1.0, 1000)])
def test_exactly_ceil_n_times_contamination_rows_are_flagged(contamination, flagged):
    X = np.random.default_rng(1).normal(size=(1000, 4))
    forest = vm.IsolationForest(random_state=0, contamination=contamination)
    labels = forest.fit_predict(X)
    assert (labels == -1).sum() == flagged
    np.testing.assert_array_equal(forest.predict(X), labels)


@pytest.mark.parametrize("contamination, flagged", [(0.04, 0), (0.06, 3), (0.08, 4)])
def test_rows_tied_at_the_cut_off_are_flagged_only_together(contamination, flagged):
    # Three equal far rows share one score: k = 2 cannot take them all, k = 3 takes
    # exactly them, k = 4 them and the next row.
    X = np.random.default_rng(2).normal(size=(50, 2))
    X[:3] = [9.0, 9.0]
    forest = vm.IsolationForest(random_state=0, contamination=contamination)
    labels = forest.fit_predict(X)
    assert (labels == -1).sum() == flagged
    assert len(set(labels[:3])) == 1
    np.testing.assert_array_equal(forest.predict(X), labels)


def test_a_seed_gives_one_result_and_fit_predict_equals_fit_then_predict(data):
    a, b = vm.IsolationForest(random_state=3), vm.IsolationForest(random_state=3)
    a.fit(data)
    np.testing.assert_array_equal(a.predict(data), b.fit_predict(data))
    np.testing.assert_array_equal(vm.IsolationForest().fit_predict(data),
                                  vm.IsolationForest(random_state=42).fit_predict(data))


@pytest.mark.parametrize(
    "layout",
    [np.asfortranarray, lambda X: X[::-1].copy()[::-1], lambda X: np.repeat(X, 2, axis=1)[:, ::2]],
    ids=["fortran", "reversed-rows", "column-slice"],
)
def test_predict_reads_any_memory_order(data, layout):
    forest = vm.IsolationForest(random_state=1)
    expected = forest.fit_predict(data)
    np.testing.assert_array_equal(forest.predict(layout(data)), expected)


def test_a_single_row_is_normal():
    forest = vm.IsolationForest()
    np.testing.assert_array_equal(forest.fit_predict(np.array([[1.0, 2.0]])), [1])
    np.testing.assert_array_equal(forest.predict(np.array([[9.0, -9.0], [1.0, 2.0]])), [1, 1])


def test_columns_at_predict_are_the_fit_s(data):
    forest = vm.IsolationForest(random_state=0)
    labels = forest.fit_predict(data)
    for width in (1, 3, 5, 6):
        with pytest.raises(ValueError, match=f"^Feature mismatch: expected 4, got {width}$"):
            forest.predict(np.hstack([data, data])[:, :width])
    np.testing.assert_array_equal(forest.predict(data), labels)
    # A constant column is never split on, but rows still carry it.
    forest.fit(np.column_stack([data[:, 0], np.ones(600)]))
    with pytest.raises(ValueError, match="^Feature mismatch: expected 2, got 1$"):
        forest.predict(data[:, :1])


@pytest.mark.parametrize(
    "bad_fit, error",
    [(np.ones((3, 0)), "^Cannot fit on data without features$"), (np.array([[np.nan]]), "NaN")],
    ids=["no-columns", "nan"],
)
def test_a_failed_fit_keeps_the_fitted_state(data, bad_fit, error):
    forest = vm.IsolationForest(random_state=0)
    before = forest.fit_predict(data)
    with pytest.raises(ValueError, match=error):
        forest.fit(bad_fit)
    with pytest.raises(ValueError, match=error):
        forest.fit_predict(bad_fit)
    np.testing.assert_array_equal(forest.predict(data), before)


@pytest.mark.parametrize(
    "kwargs, error",
    [({"n_estimators": 2**64}, OverflowError), ({"random_state": -1}, ValueError),
     ({"contamination": "a"}, TypeError)],
)
def test_constructor_argument_errors(kwargs, error):
    with pytest.raises(error):
        vm.IsolationForest(**kwargs)


# A share at or below 0 still flagged one row, and one above 1 every row; no
# trees fitted and then refused every prediction.
@pytest.mark.parametrize(
    "kwargs, message",
    [
        *(({"contamination": contamination}, f"contamination must be in (0, 1], got {shown}")
          for contamination, shown in [(0.0, "0"), (-0.1, "-0.1"), (1.5, "1.5"), (math.nan, "NaN"), (math.inf, "inf")]),
        ({"n_estimators": 0}, "n_estimators must be at least 1, got 0"),
        ({"n_estimators": -1}, "n_estimators must be at least 1, got -1"),
    ],
)
def test_settings_without_meaning_are_refused(kwargs, message):
    with pytest.raises(ValueError) as caught:
        vm.IsolationForest(**kwargs)
    assert str(caught.value) == message


def test_signatures():
    for name in ("fit", "predict", "fit_predict"):
        assert getattr(vm.IsolationForest, name).__text_signature__ == "($self, X)"
    assert vm.IsolationForest(5, 0.2, 7).fit_predict(X=np.ones((4, 1))).shape == (4,)


def test_predict_normalises_as_the_fit_did_on_few_rows():
    # Identical rows all score the threshold itself, so none lies above it.
    forest = vm.IsolationForest(n_estimators=5, random_state=7)
    np.testing.assert_array_equal(forest.fit_predict(np.ones((4, 1))), [1, 1, 1, 1])
    # Under 256 rows the contamination share is flagged, not every row.
    X = np.random.default_rng(5).normal(size=(40, 3))
    assert 1 <= (vm.IsolationForest(random_state=0, contamination=0.1).fit_predict(X) == -1).sum() <= 4
