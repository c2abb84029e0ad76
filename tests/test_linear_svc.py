"""LinearSVC: the subgradient descent, its classes and predictions, on dense
and compressed-sparse-row samples."""
import re

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool

U64 = np.uint64


def reference_fit(X, y, C=1.0, max_iter=1000, tol=1e-4):
    """The descent written out in NumPy, for two-column X (where every score is
    summed in one order): (coef, intercept, classes)."""
    n = len(y)
    classes = sorted(set(y.tolist()))
    positives = [classes[1]] if len(classes) == 2 else classes
    coef, intercept = [], []
    for positive in positives:
        labels = np.where(np.abs(y - positive) < np.finfo(float).eps, 1.0, -1.0)
        w, b = np.zeros(2), 0.0
        for _ in range(max_iter):
            scores = X[:, 0] * w[0] + X[:, 1] * w[1] + b
            g_w, g_b = (1.0 / C) * w, 0.0
            for j in range(n):
                if labels[j] * scores[j] < 1.0:
                    g_w = g_w + (-labels[j] / n) * X[j]
                    g_b += -labels[j] / n
            dw = 0.01 * g_w
            w, b = w - dw, b - 0.01 * g_b
            if tol > max(np.nanmax(np.abs(dw), initial=0.0), abs(0.01 * g_b)):
                break
        coef.append(w)
        intercept.append(b)
    return np.array(coef), np.array(intercept), classes


def blobs(k, n=30, seed=0):
    rng = np.random.default_rng(seed)
    y = np.arange(n) % k
    X = rng.normal(size=(n, 2)) + np.stack([np.cos(y * 2.1), np.sin(y * 2.1)], axis=1) * 2
    return X, y.astype(float)


def as_csr(X):
    rows, cols = np.nonzero(X)
    indptr = np.searchsorted(rows, np.arange(X.shape[0] + 1))
    return X[rows, cols].astype(float), cols.astype(U64), indptr.astype(U64), X.shape[0], X.shape[1]


def test_class_surface():
    assert core.LinearSVC.__text_signature__ == "(C=1.0, max_iter=1000, tol=1e-4)"
    m = core.LinearSVC()
    assert (m.coef_, m.intercept_, m.classes_) == (None, None, None)
    with pytest.raises(OverflowError):
        core.LinearSVC(max_iter=2**64)
    with pytest.raises(TypeError):
        core.LinearSVC(C="1")
    # max_iter=0 left zero weights: one class for every row.
    for settings, message in [({"max_iter": 0}, "max_iter must be at least 1, got 0"),
                              ({"max_iter": -1}, "max_iter must be at least 1, got -1"),
                              ({"C": 0.0}, "C must be a finite number above 0.005, got 0"),
                              ({"tol": -1.0}, "tol must be a finite number of 0 or more, got -1")]:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            core.LinearSVC(**settings)


@pytest.mark.parametrize("k", [2, 3, 4])
@pytest.mark.parametrize("settings", [dict(), dict(C=0.1, max_iter=40, tol=0.0), dict(max_iter=7)])
def test_fits_follow_the_descent_exactly(k, settings):
    X, y = blobs(k)
    coef, intercept, classes = reference_fit(X, y, **settings)
    for fit in ("dense", "sparse"):
        m = core.LinearSVC(**settings)
        if fit == "dense":
            m.fit(X, y)
        else:
            m.fit_sparse(*as_csr(X), y)
        assert m.classes_ == classes and isinstance(m.classes_, list)
        np.testing.assert_array_equal(m.coef_, coef)
        np.testing.assert_array_equal(m.intercept_, intercept)


def test_dense_and_sparse_agree_on_a_wide_sparse_matrix():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(80, 40)) * (rng.random((80, 40)) < 0.1)
    y = (X[:, :5].sum(axis=1) > 0).astype(float) + (X[:, 5] > 0.5)
    dense, sparse = core.LinearSVC(max_iter=200), core.LinearSVC(max_iter=200)
    dense.fit(X, y)
    sparse.fit_sparse(*as_csr(X), y)
    np.testing.assert_allclose(sparse.coef_, dense.coef_, rtol=1e-12, atol=1e-15)
    np.testing.assert_array_equal(sparse.predict_sparse(*as_csr(X)), dense.predict(X))
    # The fitted state is shared: a sparse fit predicts dense rows and the reverse.
    np.testing.assert_array_equal(sparse.predict(X), dense.predict_sparse(*as_csr(X)))
    assert (dense.predict(X) == y).mean() > 0.7


def test_predictions_of_two_and_more_classes():
    X = np.array([[1.0, 0.0], [-1.0, 0.0], [0.0, 0.0]])
    two = core.LinearSVC()
    two.fit(np.array([[1.0, 0.0], [-1.0, 0.0]]), np.array([5.0, -5.0]))
    # Score 0 counts for the larger class.
    np.testing.assert_array_equal(two.predict(X), [5.0, -5.0, -5.0 if two.intercept_[0] < 0 else 5.0])


def test_predictions_refuse_nan_and_infinity_as_the_fit_does():
    # A NaN score used to give the smaller class, silently.
    m = core.LinearSVC(max_iter=5)
    m.fit(*blobs(2))
    for bad, message in [(np.nan, "Input contains NaN or infinity values"), (np.inf, "Input contains infinity values")]:
        X = np.array([[1.0, 0.0], [bad, 0.0]])
        with pytest.raises(ValueError, match=f"^{message}$"):
            m.predict(X)
        with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
            m.predict_sparse(*as_csr(X))


@pytest.mark.parametrize("sparse", [False, True])
def test_nan_samples_are_refused(sparse):
    # There are no column means to stand in for NaN: a NaN row used to add
    # nothing to the gradient, silently.
    X, y = blobs(2)
    m = core.LinearSVC(max_iter=5)
    m.fit(X, y)
    before = (m.coef_.tolist(), m.intercept_.tolist())
    X[0, 0] = np.nan
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        m.fit_sparse(*as_csr(X), y) if sparse else m.fit(X, y)
    assert (m.coef_.tolist(), m.intercept_.tolist()) == before


def test_only_biases_move_on_zero_entries():
    m = core.LinearSVC(max_iter=5)
    data, indices, indptr, rows, cols = as_csr(np.ones((6, 3)))
    m.fit_sparse(np.zeros_like(data), indices, indptr, rows, cols, np.array([0.0, 1, 1, 1, 1, 1]))
    assert not m.coef_.any() and m.intercept_[0] != 0.0


def test_stop_test_keeps_the_last_update():
    X, y = blobs(2)
    early = core.LinearSVC(tol=1e9)
    early.fit(X, y)
    one = core.LinearSVC(max_iter=1)
    one.fit(X, y)
    np.testing.assert_array_equal(early.coef_, one.coef_)
    assert early.coef_.any()


FIT_ERRORS = [
    (np.zeros((0, 2)), np.zeros(0), "Input array is empty"),
    (np.zeros((3, 0)), np.zeros(3), "Input array is empty"),
    (np.array([[np.inf, 0.0]]), np.zeros(2), "Sample count mismatch: X has 1 rows, y has 2 elements"),
    (np.array([[1.0, 0.0], [2.0, np.inf]]), np.array([0.0, np.nan]), "Input contains infinity values"),
    (np.array([[1.0, 0.0], [2.0, 1.0]]), np.array([0.0, np.inf]), "Input contains NaN or infinity values"),
    (np.array([[1.0, 0.0], [2.0, 1.0]]), np.array([3.0, 3.0]), "LinearSVC requires at least 2 classes"),
]


@pytest.mark.parametrize("X, y, message", FIT_ERRORS)
def test_failed_fits_change_nothing(X, y, message):
    m = core.LinearSVC(max_iter=3)
    m.fit(*blobs(3))
    before = (m.coef_, m.intercept_, m.classes_)
    with pytest.raises(ValueError) as info:
        m.fit(X, y)
    assert str(info.value) == message
    if X.shape[0] and X.shape[1] and np.isfinite(X).all():
        with pytest.raises(ValueError) as info:
            m.fit_sparse(*as_csr(X), y)
        assert str(info.value) == message
    np.testing.assert_array_equal(m.coef_, before[0])
    np.testing.assert_array_equal(m.intercept_, before[1])
    assert m.classes_ == before[2]


# The penalty multiplies the weights by 1 - 0.01 / C at every step, which never shrinks
# them once C is at most 0.005: such a C is refused before any descent runs.
@pytest.mark.parametrize("C", [0.001, 0.004, 0.005])
def test_a_diverging_C_is_refused_at_construction(C):
    with pytest.raises(ValueError, match=rf"^C must be a finite number above 0\.005, got {C:g}$"):
        core.LinearSVC(C=C)


def test_a_stable_C_gives_finite_weights():
    X, y = blobs(2)
    stable = core.LinearSVC(C=0.006)
    stable.fit(X, y)
    assert np.isfinite(stable.coef_).all()
    # A stable setting meets only values near the float64 limit overflowing.
    with pytest.raises(ValueError, match="^Input values overflow: the fitted coefficients are not finite$"):
        stable.fit(np.array([[1.5e308], [-1.5e308]]), np.array([1.0, 0.0]))


def standardised_classes(k, n=240, d=8, seed=5):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, k, n)
    X = rng.normal(size=(n, d)) + 0.8 * rng.normal(size=(k, d))[y]
    return (X - X.mean(axis=0)) / X.std(axis=0), y.astype(float)


def objectives(model, C, X, y):
    """Mean hinge loss plus |w|^2 / (2C) of each binary model of a fit."""
    classes = model.classes_
    positives = [classes[1]] if len(classes) == 2 else classes
    out = []
    for w, b, positive in zip(model.coef_, model.intercept_, positives):
        labels = np.where(y == positive, 1.0, -1.0)
        out.append(np.maximum(0.0, 1.0 - labels * (X @ w + b)).mean() + w @ w / (2 * C))
    return np.array(out)


def constant_objectives(model, y):
    """The objectives of w = 0 with the best bias, one per binary model."""
    classes = model.classes_
    positives = [classes[1]] if len(classes) == 2 else classes
    biases = np.linspace(-1.0, 1.0, 201)
    return np.array([min(np.maximum(0.0, 1.0 - np.where(y == p, 1.0, -1.0)[:, None] * biases).mean(axis=0))
                     for p in positives])


# Below C=0.05 the fixed step overshot: at C < 0.01 the weights changed sign at every
# step, the fit depended on whether max_iter was odd or even and scored far worse
# than zero weights; up to about 0.03 it never settled and ran every pass.
@pytest.mark.parametrize("k", [2, 3])
@pytest.mark.parametrize("C", [0.0051, 0.0055, 0.008, 0.012, 0.03])
def test_a_small_C_settles_on_one_model(k, C):
    X, y = standardised_classes(k)
    fits = []
    for max_iter in (999, 1000, 4000):
        dense, sparse = core.LinearSVC(C=C, max_iter=max_iter), core.LinearSVC(C=C, max_iter=max_iter)
        dense.fit(X, y)
        sparse.fit_sparse(*as_csr(X), y)
        np.testing.assert_allclose(sparse.coef_, dense.coef_, rtol=1e-12, atol=1e-15)
        fits.append((dense.coef_, dense.intercept_))
    for coef, intercept in fits[1:]:
        np.testing.assert_array_equal(coef, fits[0][0])
        np.testing.assert_array_equal(intercept, fits[0][1])
    assert (objectives(dense, C, X, y) <= constant_objectives(dense, y) + 1e-9).all()


# The cases: the objective's optimum comes from an exact solver of the
# same problem (a linear-kernel SVC at C / n, whose bias is free as ours is).
@pytest.mark.parametrize("dataset, C", [("breast_cancer", 0.0051), ("wine", 0.006), ("digits", 0.0055)])
def test_a_small_C_reaches_the_optimum(dataset, C):
    datasets = pytest.importorskip("sklearn.datasets")
    svm = pytest.importorskip("sklearn.svm")
    X, y = getattr(datasets, f"load_{dataset}")(return_X_y=True)
    X = (X - X.mean(axis=0)) / np.where(X.std(axis=0) > 0, X.std(axis=0), 1.0)
    y = y.astype(float)
    m = core.LinearSVC(C=C)
    m.fit(X, y)
    ours = objectives(m, C, X, y)
    classes = m.classes_
    positives = [classes[1]] if len(classes) == 2 else classes
    for objective, positive in zip(ours, positives):
        labels = np.where(y == positive, 1.0, -1.0)
        exact = svm.SVC(kernel="linear", C=C / len(y), tol=1e-4).fit(X, labels)
        optimum = np.maximum(0.0, 1.0 - labels * exact.decision_function(X)).mean() + \
            (exact.coef_[0] @ exact.coef_[0]) / (2 * C)
        assert objective <= 1.01 * optimum
    if dataset == "digits":
        peer = svm.LinearSVC(C=C / len(y), loss="hinge", max_iter=20000).fit(X, y)
        assert (m.predict(X) == y).mean() >= (peer.predict(X) == y).mean() - 0.03


def test_tall_fits_add_their_row_blocks_in_a_fixed_order():
    # Blocks of rows run on the pool; rows past the first block change the sums'
    # order from one sweep's, by rounding only.
    rng = np.random.default_rng(2)
    X = rng.normal(size=(9000, 6))
    y = (X[:, 0] + 0.5 * rng.normal(size=9000) > 0).astype(float)
    dense = core.LinearSVC(max_iter=30, tol=0.0)
    dense.fit(X, y)
    sparse = core.LinearSVC(max_iter=30, tol=0.0)
    sparse.fit_sparse(*as_csr(X), y)
    np.testing.assert_allclose(dense.coef_, sparse.coef_, rtol=1e-11)
    again = core.LinearSVC(max_iter=30, tol=0.0)
    again.fit(np.asfortranarray(X), y)
    np.testing.assert_array_equal(again.coef_, dense.coef_)


TALL_FITS = """
import hashlib, numpy as np
import velmoran._core as core
rng = np.random.default_rng(4)
y = np.arange(20_000) % 3
X = rng.normal(size=(20_000, 64)) + 2.0 * rng.normal(size=(3, 64))[y] / np.sqrt(64)
y = np.where(rng.random(20_000) < 0.05, rng.integers(0, 3, 20_000), y).astype(float)
for labels in (y, (y > 0).astype(float)):
    m = core.LinearSVC(C=20_000.0, max_iter=200, tol=0.0)
    m.fit(X, labels)
    print(hashlib.sha256(m.coef_.tobytes() + m.intercept_.tobytes()).hexdigest())
"""


def test_tall_fits_at_a_large_C_do_not_depend_on_the_pool_size():
    # Rows far from the margin are left out of the passes that cannot need them,
    # block by block; the bits stay those of one thread.
    one = output_with_pool(TALL_FITS, 1)
    assert len(one.split()) == 2
    assert output_with_pool(TALL_FITS, None) == one
    assert output_with_pool(TALL_FITS, 3) == one


def test_sparse_fit_errors():
    m = core.LinearSVC()
    for rows, cols, indptr in ((0, 3, [0]), (2, 0, [0, 0, 0])):
        with pytest.raises(ValueError, match="^Input array is empty$"):
            m.fit_sparse(np.zeros(0), np.zeros(0, U64), np.array(indptr, U64), rows, cols, np.zeros(rows))
    with pytest.raises(ValueError, match=r"^Sample count mismatch: X has 2 rows, y has 3 elements$"):
        m.fit_sparse(np.zeros(0), np.zeros(0, U64), np.zeros(3, U64), 2, 2, np.array([0.0, 1.0, np.nan]))


def test_no_rows_give_no_predictions():
    m = core.LinearSVC()
    m.fit(*blobs(3))
    assert m.predict(np.zeros((0, 2))).shape == (0,)
