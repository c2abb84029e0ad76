"""GaussianNB: class order, incremental merges, variance smoothing, predictions and errors."""

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool

MACHINE_EPSILON = 2.220446049250313e-16


class ReferenceNB:
    """The incremental per-class statistics, written plainly with NumPy."""

    def __init__(self):
        self.classes = None
        self.seen = None  # every row so far, whatever its class

    def smoothing(self):
        # 1e-9 x the largest column variance of every row seen, as one fit of
        # them takes; an absolute 1e-9 only while every column was constant.
        epsilon = 1e-9 * np.var(self.seen, axis=0).max(initial=0.0)
        return epsilon if epsilon > 0 else 1e-9

    def partial_fit(self, X, y, classes=None):
        if self.classes is None:
            self.classes = list(classes) if classes is not None else sorted(set(y.tolist()))
            K, d = len(self.classes), X.shape[1]
            self.count, self.mean, self.var = np.zeros(K), np.zeros((K, d)), np.zeros((K, d))
            self.seen = X
        else:
            self.seen = np.vstack([self.seen, X])
        for c, k in enumerate(self.classes):
            rows = X[np.abs(y - k) < MACHINE_EPSILON]
            P, N = len(rows), self.count[c]
            if P == 0:
                continue
            M, S = rows.mean(axis=0), rows.var(axis=0)
            T = N + P
            self.var[c] = ((self.mean[c] - M) ** 2 * (P * N / T) + (self.var[c] * N + S * P)) / T
            self.mean[c] = (N * self.mean[c] + P * M) / T
            self.count[c] = T
        self.prior = self.count / self.count.sum()

    def predict_proba(self, X):
        # A class without rows yet has probability 0.
        seen = self.count > 0
        var = np.where(seen[:, None], self.var + self.smoothing(), 1.0)
        joint = np.log(self.prior) - 0.5 * np.log(2 * np.pi * var).sum(axis=1)
        joint = joint - 0.5 * (((X[:, None, :] - self.mean) ** 2) / var).sum(axis=2)
        joint = np.where(seen, joint, -np.inf)
        joint -= joint.max(axis=1, keepdims=True)
        p = np.exp(joint)
        return p / p.sum(axis=1, keepdims=True)


def batch(n, d=3, labels=(0.0, 1.0, 2.0), scale=1.0, seed=0):
    rng = np.random.default_rng(seed)
    y = rng.choice(labels, size=n)
    X = scale * rng.normal(size=(n, d)) + y[:, None] * 0.8
    return X, y


def scaled(batch, factor):
    X, y = batch
    return X * factor, y


def run_both(batches, classes=None):
    ours, ref = core.GaussianNB(), ReferenceNB()
    for i, (X, y) in enumerate(batches):
        ours.partial_fit(X, y, classes if i == 0 else None)
        ref.partial_fit(X, y, classes if i == 0 else None)
    return ours, ref


# name: (batches, the classes given with the first)
SEQUENCES = {
    "one batch": ([batch(200)], None),
    "three batches": ([batch(100, seed=1), batch(50, seed=2), batch(70, seed=3)], None),
    # The second batch's wide column raises epsilon, which reaches the older variances.
    "epsilon grows": ([batch(80, seed=1), batch(60, scale=3e3, seed=2)], None),
    # Class 2 is missing from the second batch.
    "absent class": ([batch(90, seed=1), batch(40, labels=(0.0, 1.0), seed=2)], None),
    # A class seen first through a single sample has a variance of exactly epsilon.
    "single sample": ([batch(1, labels=(2.0,), seed=4), batch(50, seed=5)], [0.0, 1.0, 2.0]),
    # Values closer than the machine epsilon are separate classes with the same members.
    "near-equal classes": ([batch(60, labels=(1e-17, 2e-17, 1.0), seed=6)], None),
    # Columns in small units: the smoothing follows their variance.
    "small units": ([scaled(batch(80, seed=1), 1e-6), scaled(batch(60, seed=2), 1e-6)], None),
    # A constant first batch takes the absolute floor, which the next one replaces.
    "constant, then small units": ([batch(1, labels=(2.0,), seed=4), scaled(batch(50, seed=5), 1e-7)],
                                   [0.0, 1.0, 2.0]),
}


@pytest.mark.parametrize("batches, classes", SEQUENCES.values(), ids=SEQUENCES.keys())
def test_merges_match_the_reference(batches, classes):
    ours, ref = run_both(batches, classes)
    X = np.vstack([X for X, _ in batches])
    np.testing.assert_allclose(ours.predict_proba(X), ref.predict_proba(X), rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(ours.predict(X), np.array(ref.classes)[ours.predict_proba(X).argmax(axis=1)])


@pytest.mark.parametrize("scale", [1e-3, 1e-6, 1e-9, 1e-12])
@pytest.mark.parametrize("batches", [1, 4])
def test_predictions_do_not_depend_on_the_units(scale, batches):
    # Three classes a few standard deviations apart; a floor of an absolute 1e-9
    # used to swamp the variances from about 1e-5 down.
    X, y = batch(300, d=4, scale=0.5, seed=7)
    def fitted(X):
        nb = core.GaussianNB()
        for rows in np.array_split(np.arange(len(X)), batches):
            nb.partial_fit(X[rows], y[rows], [0.0, 1.0, 2.0])
        return nb
    ordinary, small = fitted(X), fitted(X * scale)
    np.testing.assert_array_equal(small.predict(X * scale), ordinary.predict(X))
    np.testing.assert_allclose(small.predict_proba(X * scale), ordinary.predict_proba(X), atol=1e-9)


def heavy_tailed(seed=0):
    """Two overlapping classes in 8 columns beside a lognormal(3, 3) column,
    whose rare huge values set the variance of the whole data."""
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 2, size=6000).astype(float)
    X = np.column_stack([rng.lognormal(3, 3, size=len(y)), rng.normal(size=(len(y), 8)) + 0.4 * y[:, None]])
    return X, y


def small_units(seed=0):
    """Three classes in columns of very different spreads, all in units of 1e-6."""
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 3, size=240).astype(float)
    spread = 10.0 ** rng.uniform(-1, 3, size=8)
    return 1e-6 * spread * (rng.normal(size=(len(y), 8)) + 1.2 * (y[:, None] == np.arange(8) % 3)), y


@pytest.mark.parametrize("data, size", [(heavy_tailed, 20), (heavy_tailed, 200), (small_units, 1), (small_units, 7)])
def test_a_stream_predicts_as_one_fit_of_its_rows(data, size):
    # The smoothing follows every row seen so far: neither the widest batch nor
    # the absolute floor of one-row batches (whose variance is 0) stays.
    X, y = data()
    held_out = len(y) * 3 // 4
    X, y, X_test, y_test = X[:held_out], y[:held_out], X[held_out:], y[held_out:]
    one = core.GaussianNB()
    one.fit(X, y)
    stream = core.GaussianNB()
    for at in range(0, len(y), size):
        stream.partial_fit(X[at : at + size], y[at : at + size], np.unique(y))
    np.testing.assert_allclose(stream.predict_proba(X_test), one.predict_proba(X_test), atol=1e-9)
    assert np.mean(stream.predict(X_test) == y_test) >= np.mean(one.predict(X_test) == y_test) - 0.01


def test_constant_columns_take_an_absolute_floor():
    # Every variance is 0, so no relative floor exists: without one the densities are 0 / 0.
    X = np.array([[0.5, 1.0], [0.5, 1.0], [0.5, 1.0]])
    nb = core.GaussianNB()
    nb.fit(X, np.array([0.0, 1.0, 1.0]))
    np.testing.assert_allclose(nb.predict_proba(X), [[1 / 3, 2 / 3]] * 3)
    np.testing.assert_array_equal(nb.predict(X + 1e-5), [1.0] * 3)


def test_classes_from_y_are_sorted_and_distinct():
    X = np.array([[0.0], [5.0], [0.2], [2.5]])
    nb = core.GaussianNB()
    nb.fit(X, np.array([2.0, 0.0, 2.0, 1.0]))
    proba = nb.predict_proba(X)
    # Columns follow [0, 1, 2]: row 1 is class 0's only sample, row 3 class 1's.
    assert proba.shape == (4, 3)
    np.testing.assert_array_equal(proba.argmax(axis=1), [2, 0, 2, 1])
    np.testing.assert_array_equal(nb.predict(X), [2.0, 0.0, 2.0, 1.0])


def test_given_classes_keep_their_order():
    X = np.array([[0.0], [10.0], [0.5], [9.0]])
    y = np.array([1.0, 3.0, 1.0, 3.0])
    nb = core.GaussianNB()
    nb.partial_fit(X, y, classes=[3, 1])
    nb.partial_fit(X, y, classes=(3.0, 1.0))  # the same classes may be given again
    np.testing.assert_array_equal(nb.predict_proba(X).argmax(axis=1), [1, 0, 1, 0])
    np.testing.assert_array_equal(nb.predict(X), y)
    ours, ref = run_both([(X, y)], classes=[3.0, 1.0])
    np.testing.assert_allclose(ours.predict_proba(X), ref.predict_proba(X), rtol=1e-9)


def test_fit_forgets_earlier_batches_and_epsilon():
    X, y = batch(100, seed=1)
    wide, wide_y = batch(100, scale=1e4, seed=2)
    nb = core.GaussianNB()
    nb.partial_fit(wide, wide_y, classes=[0.0, 1.0, 2.0, 5.0])
    nb.partial_fit(X, y)
    nb.fit(X, y)
    fresh = core.GaussianNB()
    fresh.fit(X, y)
    np.testing.assert_array_equal(nb.predict_proba(X), fresh.predict_proba(X))


def test_a_first_batch_without_rows_is_refused():
    # No class would have a prior: every probability would be NaN.
    nb = core.GaussianNB()
    with pytest.raises(ValueError, match="^The first batch holds no rows: the classes need at least one sample$"):
        nb.partial_fit(np.zeros((0, 2)), np.zeros(0), classes=[5.0, 6.0])
    with pytest.raises(ValueError, match="^Model is not fitted$"):
        nb.predict(np.zeros((1, 2)))


def test_a_declared_class_without_rows_has_probability_zero():
    # Class 2 is declared but none of its rows has come: it gets probability 0
    # and the two others the probabilities a model of them alone gives.
    X, y = batch(90, labels=(0.0, 1.0), seed=1)
    nb, two = core.GaussianNB(), core.GaussianNB()
    nb.partial_fit(X, y, classes=[0.0, 1.0, 2.0])
    two.partial_fit(X, y, classes=[0.0, 1.0])
    proba = nb.predict_proba(X)
    np.testing.assert_array_equal(proba[:, 2], 0.0)
    np.testing.assert_array_equal(proba[:, :2], two.predict_proba(X))
    np.testing.assert_array_equal(nb.predict(X), two.predict(X))
    # Its first rows give it its moments, as if it had been there from the start.
    later, later_y = batch(60, seed=2)
    nb.partial_fit(later, later_y)
    ref = ReferenceNB()
    ref.partial_fit(X, y, [0.0, 1.0, 2.0])
    ref.partial_fit(later, later_y)
    np.testing.assert_allclose(nb.predict_proba(later), ref.predict_proba(later), rtol=1e-9, atol=1e-12)


def test_digits_streamed_with_the_nines_second_match_the_peer():
    # Digit 9 only in the second batch: after the first, the other nine are
    # predicted as the peer predicts them, never as NaN.
    sklearn = pytest.importorskip("sklearn")
    from sklearn.datasets import load_digits
    from sklearn.naive_bayes import GaussianNB

    X, y = load_digits(return_X_y=True)
    order = np.random.default_rng(0).permutation(len(y))
    X, y = X[order].astype(float), y[order].astype(float)
    train, test = slice(0, 1200), slice(1200, None)
    nines = y[train] == 9
    batches = [(X[train][~nines], y[train][~nines]), (X[train][nines], y[train][nines])]
    ours, peer = core.GaussianNB(), GaussianNB()
    for X_batch, y_batch in batches:
        ours.partial_fit(X_batch, y_batch, classes=np.arange(10.0))
        peer.partial_fit(X_batch, y_batch, classes=np.arange(10))
        proba = ours.predict_proba(X[test])
        assert np.isfinite(proba).all()
        np.testing.assert_allclose(proba.sum(axis=1), 1.0)
        accuracy = np.mean(ours.predict(X[test]) == y[test])
        assert accuracy >= peer.score(X[test], y[test]) - 0.01


def test_any_strides_and_no_rows():
    X, y = batch(120, d=4)
    nb = core.GaussianNB()
    nb.fit(X, y)
    strided = np.asfortranarray(X)[::-1][::-1]
    np.testing.assert_array_equal(nb.predict_proba(strided), nb.predict_proba(X))
    np.testing.assert_array_equal(nb.predict(X[:, :][::2]), nb.predict(X)[::2])
    assert nb.predict(np.zeros((0, 4))).shape == (0,)
    assert nb.predict_proba(np.zeros((0, 4))).shape == (0, 3)


# ---- errors ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda nb: nb.partial_fit(np.zeros((3, 2)), np.zeros(4)), "Sample count mismatch: X has 3 rows, y has 4 elements"),
        # The sample counts are checked before the columns.
        (lambda nb: nb.partial_fit(np.zeros((3, 5)), np.zeros(4)), "Sample count mismatch: X has 3 rows, y has 4 elements"),
        (lambda nb: nb.partial_fit(np.zeros((0, 2)), np.zeros(0)), "Input array is empty"),
    ],
)
def test_errors_on_a_fitted_model_change_nothing(call, message):
    X, y = batch(30, d=2)
    nb = core.GaussianNB()
    nb.partial_fit(X, y)
    before = nb.predict_proba(X)
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(nb)
    np.testing.assert_array_equal(nb.predict_proba(X), before)


@pytest.mark.parametrize(
    "X, y, message",
    [
        (np.zeros((3, 2)), np.zeros(2), "Sample count mismatch: X has 3 rows, y has 2 elements"),
        (np.zeros((3, 2)), np.array([0.0, np.nan, 1.0]), "y contains NaN, which is not a class"),
        (np.zeros((0, 2)), np.zeros(0), "No classes: the class list is empty"),
    ],
)
def test_a_failed_fit_keeps_the_fitted_model(X, y, message):
    # Two batches, the second raising epsilon: the refit must not reset it either.
    first, labels = batch(30, d=2)
    nb = core.GaussianNB()
    nb.fit(first, labels)
    nb.partial_fit(first * 1e3, labels)
    before = nb.predict_proba(first)
    with pytest.raises(ValueError, match=f"^{message}$"):
        nb.fit(X, y)
    np.testing.assert_array_equal(nb.predict_proba(first), before)


@pytest.mark.parametrize(
    "y, classes, message",
    [
        (np.array([0.0, np.nan, 1.0]), None, "y contains NaN, which is not a class"),
        (np.array([0.0, 1.0, 1.0]), [], "No classes: the class list is empty"),
        (np.zeros(0), None, "No classes: the class list is empty"),
    ],
)
def test_first_batches_without_usable_classes(y, classes, message):
    nb = core.GaussianNB()
    with pytest.raises(ValueError, match=f"^{message}$"):
        nb.partial_fit(np.zeros((len(y), 2)), y, classes)
    with pytest.raises(ValueError, match="^Model is not fitted$"):
        nb.predict(np.zeros((1, 2)))


def with_label(y, row, label):
    y = y.copy()
    y[row] = label
    return y


# (first batch's classes, the refused batch's labels, the label the refusal names)
OUTSIDE = [
    (None, batch(40, seed=2)[1], "2"),
    ([0.0, 1.0], with_label(batch(40, labels=(0.0, 1.0), seed=2)[1], 5, 7.0), "7"),
    ([0.0, 1.0], with_label(batch(40, labels=(0.0, 1.0), seed=2)[1], 9, np.nan), "NaN"),
    ([0.0, 1.0], with_label(batch(40, labels=(0.0, 1.0), seed=2)[1], 3, 1.0 + 1e-9), "1.000000001"),
]


@pytest.mark.parametrize("classes, y, label", OUTSIDE, ids=["new class", "given classes", "NaN", "near a class"])
def test_labels_outside_the_classes_are_refused_and_change_nothing(classes, y, label):
    X, first = batch(60, labels=(0.0, 1.0), seed=1)
    later = batch(40, seed=2)[0]
    message = rf"^y contains {label}, which is not one of the classes \[0, 1(, 2)?\]$"
    nb = core.GaussianNB()
    # On the first batch: the given classes fix what y may hold, and nothing is fitted.
    if classes is not None:
        with pytest.raises(ValueError, match=message):
            nb.partial_fit(later, y, classes)
        with pytest.raises(ValueError, match="^Model is not fitted$"):
            nb.predict(X)
    nb.partial_fit(X, first, classes)
    before = nb.predict_proba(X)
    with pytest.raises(ValueError, match=message):
        nb.partial_fit(later, y)
    np.testing.assert_array_equal(nb.predict_proba(X), before)


@pytest.mark.parametrize("classes", ["01", 3, [1.0, "a"], [1.0, None]])
def test_classes_must_be_a_sequence_of_numbers(classes):
    with pytest.raises(TypeError, match="^argument 'classes': "):
        core.GaussianNB().partial_fit(np.zeros((2, 1)), np.zeros(2), classes)


def test_partial_fit_signature():
    assert core.GaussianNB.partial_fit.__text_signature__ == "($self, X, y, classes=None)"
    with pytest.raises(TypeError):
        core.GaussianNB(1)


REPRODUCE = """
import hashlib, numpy as np, velmoran._core as core
rng = np.random.default_rng(5)
X = rng.normal(size=(40_000, 12))
y = rng.integers(0, 6, size=len(X)).astype(float)
X += y[:, None] * 0.3
nb = core.GaussianNB()
nb.partial_fit(X[:25_000], y[:25_000])
nb.partial_fit(X[25_000:], y[25_000:])
print(hashlib.sha256(nb.predict_proba(X).tobytes() + nb.predict(X).tobytes()).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size():
    one = output_with_pool(REPRODUCE, 1)
    assert len(one.split()) == 1
    assert output_with_pool(REPRODUCE, None) == one
    assert output_with_pool(REPRODUCE, 3) == one
