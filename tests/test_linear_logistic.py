"""LogisticRegression: the L-BFGS fits on dense and compressed-sparse-row
samples, one-vs-rest, the incremental step, predictions and the state record."""
import math
import pickle
import re
import struct

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool

U64 = np.uint64
EPS = np.finfo(float).eps


# ---- the state record, field by field ----------------------------------------


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values

    def floats(self, count):
        return list(self.take(f"{count}d"))

    def optional(self, read):
        (tag,) = self.take("B")
        return read() if tag else None

    def array(self, dims):
        self.take("B")
        shape = self.take(f"{dims}Q")
        (count,) = self.take("Q")
        return np.array(self.floats(count)).reshape(shape)

    def sequence(self):
        (count,) = self.take("Q")
        return self.floats(count)


def decode(state):
    r = Reader(state)
    (C,), (max_iter,), (tol,) = r.take("d"), r.take("Q"), r.take("d")
    (length,) = r.take("Q")
    penalty = r.data[r.at:r.at + length].decode()
    r.at += length
    fields = dict(C=C, max_iter=max_iter, tol=tol, penalty=penalty, coef=r.optional(lambda: r.array(2)),
                  intercept=r.optional(lambda: r.array(1)), classes=r.optional(r.sequence))
    (fields["learning_rate"],) = r.take("d")
    fields["impute"] = r.optional(r.sequence)
    assert r.at == len(state)
    return fields


def encode(C=1.0, max_iter=100, tol=1e-4, penalty="l2", coef=None, intercept=None, classes=None,
           learning_rate=0.1, impute=None):
    def optional(value, write):
        return b"\0" if value is None else b"\1" + write(np.asarray(value, dtype=float))

    def array(a):
        return struct.pack("<B", 1) + struct.pack(f"<{a.ndim}Q", *a.shape) + struct.pack("<Q", a.size) + a.tobytes()

    def sequence(a):
        return struct.pack("<Q", a.size) + a.tobytes()

    text = penalty.encode()
    return (struct.pack("<dQdQ", C, max_iter, tol, len(text)) + text + optional(coef, array)
            + optional(intercept, array) + optional(classes, sequence) + struct.pack("<d", learning_rate)
            + optional(impute, sequence))


def restored(**fields):
    model = core.LogisticRegression()
    model.__setstate__(encode(**fields))
    return model


def classes_of(model):
    return decode(model.__getstate__())["classes"]


# ---- data ------------------------------------------------------------------------


def noisy(n=300, d=4, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    y = (X @ np.linspace(1.0, -1.0, d) + 0.3 + rng.normal(size=n) > 0).astype(float)
    return X, y


def csr_of(X):
    """data, indices, indptr, rows, cols of a dense matrix's nonzero cells."""
    rows, cols = np.nonzero(X)
    indptr = np.searchsorted(rows, np.arange(X.shape[0] + 1)).astype(U64)
    return X[rows, cols].copy(), cols.astype(U64), indptr, X.shape[0], X.shape[1]


def house_prices(dollars_per_unit=1.0, n=1000, seed=1):
    """Floor areas in square feet and prices, labelled by a noisy price above the
    median; held-out rows from 700 on."""
    rng = np.random.default_rng(seed)
    area = rng.uniform(800, 5000, n)
    price = area * rng.uniform(150, 350, n) + rng.normal(0, 60000, n)
    y = ((price - np.median(price)) / 1e5 + rng.normal(size=n) > 0).astype(float)
    return np.column_stack([area, price / dollars_per_unit]), y


def tumours(n=400, seed=3):
    """Cell measurements at their own scales (radius, texture, perimeter, area in
    the hundreds to thousands, smoothness), labelled by the class they come from."""
    rng = np.random.default_rng(seed)
    c = rng.random(n) < 0.4
    radius = rng.normal(12 + 5 * c, 2.0)
    X = np.column_stack([radius, rng.normal(18 + 3 * c, 4), 2 * np.pi * radius, np.pi * radius**2,
                         rng.normal(0.09 + 0.01 * c, 0.012)])
    return X, c.astype(float)


def objective(X, t, coef, intercept, C=1.0):
    """The mean logistic loss plus (1 / (2·C·n))·|w|²."""
    z = X @ coef + intercept
    return np.mean(np.logaddexp(0.0, z) - t * z) + coef @ coef / (2 * C * len(t))


def objective_gradient(X, t, coef, intercept, C=1.0):
    """The gradient of the mean logistic loss plus (1 / (2·C·n))·|w|²."""
    n = len(t)
    r = 1.0 / (1.0 + np.exp(-(X @ coef + intercept))) - t
    return np.concatenate([[r.mean()], X.T @ r / n + coef / (C * n)])


# ---- the solver ----------------------------------------------------------------


def reference_lbfgs(X, t, C=1.0, max_iter=100, tol=1e-4, learning_rate=0.1, sparse=False):
    """The binary iteration written out in NumPy: (coef, intercept). A line search
    halves until the objective passes, and ends the fit once the step no longer
    moves w; a pair below the curvature floor is kept while the gradient is large
    and its curvature is positive beyond rounding. `sparse` takes the sparse solver's rules: a zero start and a stop
    that also asks the step to be below tol."""
    n, d = X.shape
    lam = 1.0 / (C * n)
    Xa = np.hstack([np.ones((n, 1)), X])

    def F(w):
        z = Xa @ w
        with np.errstate(over="ignore"):  # the branch np.where drops
            loss = np.where(z >= 0, z + np.log(np.exp(-z) + 1.0), np.log1p(np.exp(np.minimum(z, 0)))) - t * z
        return loss.sum() / n + lam / 2 * (w[1:] ** 2).sum()

    def G(w):
        g = Xa.T @ (1.0 / (1.0 + np.exp(-(Xa @ w))) - t) / n
        g[1:] += lam * w[1:]
        return g

    w = np.zeros(d + 1)
    p = (t > 0.5).sum()
    if not sparse and 0 < p < n:
        w[0] = math.log(p / (n - p))
    f, g, history = F(w), G(w), []
    for _ in range(max_iter):
        q, alphas = g.copy(), []
        for s_, y_, rho in reversed(history):
            alphas.append(rho * (s_ @ q))
            q = q - alphas[-1] * y_
        alphas.reverse()
        if history:
            q = q * (history[-1][0] @ history[-1][1]) / (history[-1][1] @ history[-1][1])
        for (s_, y_, rho), alpha in zip(history, alphas):
            q = q + (alpha - rho * (y_ @ q)) * s_
        v = -q
        if g @ v >= 0:
            history, w = [], w - learning_rate * g
            f, g = F(w), G(w)
            continue
        f, a = F(w), 1.0
        while not np.array_equal(w + a * v, w) and F(w + a * v) > f + 1e-4 * a * (g @ v):
            a /= 2
        w_next = w + a * v
        if np.array_equal(w_next, w):
            break
        g_next = G(w_next)
        s_, y_ = w_next - w, g_next - g
        short = np.abs(g_next).max() > 1e-5 and s_ @ y_ > EPS * np.linalg.norm(s_) * np.linalg.norm(y_)
        if s_ @ y_ > 1e-10 or short:
            history = history[-9:] + [(s_, y_, 1.0 / (s_ @ y_))]
        w, f, g = w_next, F(w_next), g_next
        if tol > np.abs(g).max() and (not sparse or tol > np.abs(s_).max()):
            break
    return w[1:], w[0]


@pytest.mark.parametrize("max_iter", [1, 2, 5, 30])
@pytest.mark.parametrize("sparse", [False, True])
@pytest.mark.parametrize("scale", [1.0, 3000.0], ids=["scaled", "column in the thousands"])
def test_the_iteration_follows_the_reference(max_iter, sparse, scale):
    X, y = noisy(n=60, d=3, seed=9)
    X[X < -0.3] = 0.0
    X[:, 1] *= scale  # the first searches halve many times
    model = core.LogisticRegression(C=0.3, max_iter=max_iter, tol=1e-6)
    model.fit_sparse(*csr_of(X), y) if sparse else model.fit(X, y)
    coef, intercept = reference_lbfgs(X, y, C=0.3, max_iter=max_iter, tol=1e-6, sparse=sparse)
    assert np.allclose(model.coef_[0], coef, rtol=1e-9, atol=1e-12)
    assert model.intercept_[0] == pytest.approx(intercept, rel=1e-9, abs=1e-12)


@pytest.mark.parametrize("C", [1.0, 0.05])
def test_fit_reaches_the_optimum_of_noisy_data(C):
    X, y = noisy()
    model = core.LogisticRegression(C=C, tol=1e-10, max_iter=500)
    model.fit(X, y)
    g = objective_gradient(X, y, model.coef_[0], model.intercept_[0], C)
    assert np.abs(g).max() < 1e-9


def test_fit_separates_separable_data():
    X = np.array([[-2.0, 0.1], [-1.0, 0.3], [-1.5, -0.2], [1.0, 0.0], [2.0, -0.4], [1.2, 0.2]])
    y = np.array([0.0, 0.0, 0.0, 1.0, 1.0, 1.0])
    model = core.LogisticRegression(C=100.0)
    model.fit(X, y)
    assert np.array_equal(model.predict(X), y)
    assert model.coef_[0, 0] > 1.0


@pytest.mark.parametrize(
    "settings, message",
    [
        # max_iter=0 left the log-odds start: zero weights, the class frequencies' odds.
        ({"max_iter": 0}, "max_iter must be at least 1, got 0"),
        ({"max_iter": -1}, "max_iter must be at least 1, got -1"),
        ({"C": 0.0}, "C must be a finite number above 0, got 0"),
        ({"C": -1.0}, "C must be a finite number above 0, got -1"),
        ({"tol": float("nan")}, "tol must be a finite number of 0 or more, got NaN"),
    ],
)
def test_settings_without_a_meaning_are_refused(settings, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        core.LogisticRegression(**settings)


def test_a_zero_gradient_start_takes_every_plain_step_and_stays():
    model = core.LogisticRegression(max_iter=7)
    model.fit(np.zeros((4, 2)), np.array([1.0, 0.0, 1.0, 0.0]))
    assert np.array_equal(model.coef_, np.zeros((1, 2))) and model.intercept_[0] == 0.0


def test_one_class_raises_its_intercept_until_the_gradient_is_small():
    model = core.LogisticRegression(tol=1e-3, max_iter=1000)
    X = np.random.default_rng(1).normal(size=(5, 2))
    model.fit(X, np.full(5, 2.0))
    assert classes_of(model) == [2.0]
    assert model.coef_.shape == (1, 2)
    assert 1.0 / (1.0 + math.exp(model.intercept_[0])) < 1e-3 * 1.01
    assert np.array_equal(model.predict(X), np.full(5, 2.0))
    assert np.allclose(model.predict_proba(X), 1.0)


def test_a_dense_fit_is_identical_on_one_thread_and_on_all():
    script = (
        "import numpy as np, velmoran._core as c\n"
        "rng = np.random.default_rng(3); X = rng.normal(size=(20000, 7))\n"
        "y = np.round(np.clip(X[:, 0] + rng.normal(size=20000), -1, 1))\n"
        "m = c.LogisticRegression(); m.fit(X, y); print(m.__getstate__().hex())\n"
    )
    assert output_with_pool(script, 1) == output_with_pool(script, None)


# ---- classes, one-vs-rest and prediction ---------------------------------------------


@pytest.mark.parametrize(
    "y, classes",
    [
        ([0.0, 1.0, 1.0, 0.0], [0.0, 1.0]),
        ([5.0, -1.0, 5.0], [-1.0, 5.0]),
        ([3.0, 1.0, 2.0, 1.0], [1.0, 2.0, 3.0]),
        ([1e-17, 2e-17], [1e-17]),
        ([1.0, 1.0 + EPS / 2, 1.0 + 2 * EPS], [1.0, 1.0 + 2 * EPS]),
        ([-0.0, 0.0], [-0.0]),
        ([0.0, -0.0], [0.0]),
    ],
)
def test_fit_merges_classes_within_epsilon_and_sorts_them(y, classes):
    model = core.LogisticRegression(max_iter=3)
    model.fit(np.arange(len(y), dtype=float)[:, None], np.array(y))
    found = classes_of(model)
    assert [struct.pack("<d", c) for c in found] == [struct.pack("<d", c) for c in classes]
    rows = 1 if len(classes) == 2 else len(classes)
    assert model.coef_.shape == (rows, 1) and model.intercept_.shape == (rows,)


def test_one_vs_rest_fits_each_class_against_the_rest():
    rng = np.random.default_rng(2)
    centres = np.array([[0.0, 3.0], [3.0, 0.0], [-3.0, -3.0]])
    y = np.arange(90) % 3
    X = centres[y] + rng.normal(size=(90, 2))
    labels = np.array([10.0, 20.0, 30.0])[y]
    model = core.LogisticRegression(tol=1e-8, max_iter=300)
    model.fit(X, labels)
    for k, c in enumerate([10.0, 20.0, 30.0]):
        g = objective_gradient(X, (labels == c).astype(float), model.coef_[k], model.intercept_[k])
        assert np.abs(g).max() < 1e-7
    scores = X @ model.coef_.T + model.intercept_
    assert np.array_equal(model.predict(X), np.array([10.0, 20.0, 30.0])[scores.argmax(axis=1)])
    sig = 1.0 / (1.0 + np.exp(-scores))
    assert np.allclose(model.predict_proba(X), sig / sig.sum(axis=1, keepdims=True))


def test_prediction_ties_go_to_the_lowest_class_and_nan_never_wins():
    model = restored(coef=np.zeros((3, 1)), intercept=[0.0, np.nan, 0.0], classes=[1.0, 2.0, 3.0],
                     impute=[0.0])
    assert np.array_equal(model.predict(np.zeros((1, 1))), [1.0])
    model = restored(coef=np.zeros((3, 1)), intercept=[np.nan, -1.0, 2.0], classes=[1.0, 2.0, 3.0],
                     impute=[0.0])
    assert np.array_equal(model.predict(np.zeros((1, 1))), [3.0])


def test_probabilities_are_divided_whatever_their_sum():
    model = restored(coef=np.zeros((3, 1)), intercept=[-800.0, -900.0, -1000.0], classes=[1.0, 2.0, 3.0],
                     impute=[0.0])
    assert np.isnan(model.predict_proba(np.zeros((1, 1)))).all()


def test_nan_is_replaced_by_the_training_means_whether_or_not_the_fit_saw_nan():
    X = np.array([[1.0, 2.0], [np.nan, 4.0], [3.0, np.nan], [0.0, 0.0]])
    y = np.array([0.0, 1.0, 0.0, 1.0])
    model = core.LogisticRegression(max_iter=5)
    model.fit(X, y)
    assert decode(model.__getstate__())["impute"] == pytest.approx([4 / 3, 2.0])
    proba = model.predict_proba
    assert np.array_equal(proba(np.array([[np.nan, np.nan]])), proba(np.array([[4 / 3, 2.0]])))
    model.fit(np.nan_to_num(X), y)
    assert decode(model.__getstate__())["impute"] == [1.0, 1.5]
    assert np.array_equal(proba(np.array([[np.nan, 1.0]])), proba(np.array([[1.0, 1.0]])))


def test_a_column_in_raw_units_missing_at_predict_takes_its_training_mean():
    # Read as 0, a missing radius made every tumour small: 0.75 accuracy, against 0.92
    # with the radius and 0.92 with its training mean.
    X, y = tumours(n=569, seed=1)
    model = core.LogisticRegression()
    model.fit(X[:400], y[:400])
    held_out = X[400:].copy()
    held_out[:, 0] = np.nan
    at_mean = X[400:].copy()
    at_mean[:, 0] = X[:400, 0].mean()
    assert np.allclose(model.predict_proba(held_out), model.predict_proba(at_mean), rtol=0, atol=1e-12)
    assert np.mean(model.predict(held_out) == y[400:]) > 0.88


@pytest.mark.parametrize("classes", [2, 3])
def test_probabilities_come_from_scores_summed_in_column_order(classes):
    rng = np.random.default_rng(classes)
    d = 9
    coef = rng.normal(size=(1 if classes == 2 else classes, d)) * 10.0 ** rng.integers(-12, 1, size=d)
    intercept, fill = rng.normal(size=len(coef)), rng.normal(size=d)
    model = restored(coef=coef, intercept=intercept, classes=np.arange(classes, dtype=float), impute=fill)
    X = rng.normal(size=(23, d))
    X[rng.random(X.shape) < 0.15] = np.nan

    def sigmoid(z):
        return 1.0 / (1.0 + math.exp(-z))

    expected = []
    for x in X:
        scores = []
        for w, b in zip(coef, intercept):
            z = b
            for j in range(d):
                z += (fill[j] if math.isnan(x[j]) else x[j]) * w[j]
            scores.append(z)
        if classes == 2:
            p = sigmoid(scores[0])
            expected.append([1.0 - p, p])
        else:
            s = [sigmoid(z) for z in scores]
            total = 0.0
            for v in s:
                total += v
            expected.append([v / total for v in s])
    for layout in (X, np.asfortranarray(X)):
        assert model.predict_proba(layout).tolist() == expected
    X[17, 8] = -np.inf
    for method in (model.predict, model.predict_proba):
        with pytest.raises(ValueError, match="^Input contains infinity values$"):
            method(X)


def test_an_empty_matrix_predicts_empty_results():
    model = core.LogisticRegression(max_iter=2)
    model.fit(np.eye(3), np.array([0.0, 1.0, 2.0]))
    assert model.predict(np.zeros((0, 3))).shape == (0,)
    assert model.predict_proba(np.zeros((0, 3))).shape == (0, 3)


# ---- messages ----------------------------------------------------------------------

X3 = np.ones((3, 2))
Y3 = np.array([0.0, 1.0, 0.0])


@pytest.mark.parametrize(
    "model, call, message",
    [
        (core.LogisticRegression(), lambda m: m.fit(np.zeros((0, 2)), np.zeros(0)), "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.fit(np.zeros((3, 0)), Y3), "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.fit(X3, np.zeros(4)),
         "Sample count mismatch: X has 3 rows, y has 4 elements"),
        (core.LogisticRegression(), lambda m: m.fit(X3 * np.inf, Y3), "Input contains infinity values"),
        (core.LogisticRegression(), lambda m: m.fit(X3, Y3 * np.nan), "Input contains NaN or infinity values"),
        (core.LogisticRegression(), lambda m: m.fit_sparse(*csr_of(np.zeros((0, 2))), np.zeros(0)),
         "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.fit_sparse(*csr_of(X3), np.zeros(2)),
         "Sample count mismatch: X has 3 rows, y has 2 elements"),
        (core.LogisticRegression(), lambda m: m.fit_sparse(*csr_of(X3), np.array([0.0, np.inf, 1.0])),
         "Input contains NaN or infinity values"),
        (core.LogisticRegression(), lambda m: m.partial_fit(np.zeros((0, 2)), np.zeros(0)), "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.partial_fit(X3, np.zeros(4)),
         "Sample count mismatch: X has 3 rows, y has 4 elements"),
        (core.LogisticRegression(), lambda m: m.partial_fit(-X3 * np.inf, Y3), "Input contains infinity values"),
        (core.LogisticRegression(), lambda m: m.partial_fit(X3, Y3 + np.inf), "Input contains NaN or infinity values"),
    ],
)
def test_messages_of_failed_calls_leave_the_model_as_it_was(model, call, message):
    before = model.__getstate__()
    with pytest.raises(ValueError, match=f"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
        call(model)
    assert model.__getstate__() == before


@pytest.mark.parametrize("method", ["predict", "predict_proba"])
def test_prediction_checks_come_in_their_order(method):
    model = core.LogisticRegression(max_iter=2)
    model.fit(X3, Y3)
    call = getattr(model, method)
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        call(np.full((2, 3), np.inf))
    with pytest.raises(ValueError, match=r"^Feature mismatch: expected 2, got 3$"):
        call(np.ones((2, 3)))
    with pytest.raises(ValueError, match=r"^Feature mismatch: expected 2, got 1$"):
        getattr(model, method + "_sparse")(*csr_of(np.ones((2, 1))))


# ---- the incremental step -------------------------------------------------------------


def reference_step(Z, y, classes, coef, intercept, C=1.0, eta=0.1):
    """One partial_fit step written out in NumPy."""
    coef, intercept = coef.copy(), intercept.copy()
    n = len(y)
    for k in range(coef.shape[0]):
        positive = classes[1] if len(classes) == 2 else classes[k]
        t = (np.abs(y - positive) < EPS).astype(float)
        r = 1.0 / (1.0 + np.exp(-(Z @ coef[k] + intercept[k]))) - t
        coef[k] -= eta * (coef[k] / C + Z.T @ r / n)
        intercept[k] -= eta * r.sum() / n
    return coef, intercept


def test_partial_fit_steps_from_zero_then_from_the_current_weights():
    X, y = noisy(n=50, d=3, seed=4)
    model = core.LogisticRegression(C=0.5, max_iter=1, tol=0.0)
    model.partial_fit(X, y)
    coef, intercept = reference_step(X, y, [0.0, 1.0], np.zeros((1, 3)), np.zeros(1), C=0.5)
    assert np.allclose(model.coef_, coef) and np.allclose(model.intercept_, intercept)
    with pytest.raises(ValueError, match=r"^classes \[7, 8\] differ from the classes \[0, 1\] of the first batch"):
        model.partial_fit(X[:20], y[:20], classes=[7.0, 8.0])
    model.partial_fit(X[:20], y[:20], classes=[0.0, 1.0])
    coef, intercept = reference_step(X[:20], y[:20], [0.0, 1.0], coef, intercept, C=0.5)
    assert np.allclose(model.coef_, coef) and np.allclose(model.intercept_, intercept)
    assert classes_of(model) == [0.0, 1.0]


def test_partial_fit_continues_a_fit():
    X, y = noisy(n=40, d=2, seed=5)
    model = core.LogisticRegression(max_iter=5)
    model.fit(X, y)
    coef, intercept = reference_step(X, y, [0.0, 1.0], model.coef_, model.intercept_)
    model.partial_fit(X, y)
    assert np.allclose(model.coef_, coef) and np.allclose(model.intercept_, intercept)


@pytest.mark.parametrize(
    "y, classes, found, rows",
    [
        ([0.0, 1.0], None, [0.0, 1.0], 1),
        ([0.0, 1.0], [1.0, 0.0], [1.0, 0.0], 1),
        ([2.0, 2.0], None, [2.0], 1),
        ([1e-17, 2e-17, 1e-17], None, [1e-17, 2e-17], 1),
        ([0.0, -0.0], None, [-0.0], 1),
        ([2.0, 1.0, 2.0], (2.0, 3.0, 1.0), [2.0, 3.0, 1.0], 3),
    ],
)
def test_partial_fit_takes_classes_verbatim_or_from_y(y, classes, found, rows):
    model = core.LogisticRegression()
    X = np.array([[1.0], [1.0], [2.0]])[: len(y)]
    model.partial_fit(X, np.array(y), classes=classes)
    assert [struct.pack("<d", c) for c in classes_of(model)] == [struct.pack("<d", c) for c in found]
    assert model.coef_.shape == (rows, 1) and model.intercept_.shape == (rows,)


def test_partial_fit_on_balanced_targets_leaves_zero_weights():
    model = core.LogisticRegression()
    model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]))
    assert model.coef_[0, 0] == 0.0 and model.intercept_[0] == 0.0


def test_a_model_without_classes_steps_nothing_and_predicts_no_label():
    # Only a record holds no classes: partial_fit refuses every label then.
    model = core.LogisticRegression()
    with pytest.raises(ValueError, match=r"^y contains 0, which is not one of the classes \[\]$"):
        model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]), classes=[])
    model = restored(coef=np.zeros((0, 1)), intercept=np.zeros(0), classes=[], impute=[1.0])
    with pytest.raises(ValueError, match=r"^y contains 0, which is not one of the classes \[\]$"):
        model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]))
    assert model.coef_.shape == (0, 1)
    assert model.predict(np.zeros((0, 1))).shape == (0,)
    assert model.predict_proba(np.ones((2, 1))).shape == (2, 0)
    assert model.predict_proba_sparse(*csr_of(np.ones((2, 1)))).shape == (2, 0)
    for call in (model.predict, lambda X: model.predict_sparse(*csr_of(X))):
        with pytest.raises(ValueError, match="^Model has no classes$"):
            call(np.ones((2, 1)))


def test_partial_fit_blends_the_replacement_values():
    model = core.LogisticRegression()
    model.partial_fit(np.array([[3.0, 1.0], [5.0, np.nan]]), np.array([0.0, 1.0]))
    assert decode(model.__getstate__())["impute"] == [4.0, 1.0]
    model.partial_fit(np.array([[0.0, np.nan], [2.0, 6.0]]), np.array([0.0, 1.0]))
    impute = decode(model.__getstate__())["impute"]
    # A tenth of the way to the batch's mean, halved where half the column is missing.
    assert impute == pytest.approx([0.9 * 4.0 + 0.1 * 1.0, 0.95 * 1.0 + 0.05 * 6.0])
    # A column the batch never observed keeps its value.
    model.partial_fit(np.array([[2.0, np.nan], [2.0, np.nan]]), np.array([0.0, 1.0]))
    assert decode(model.__getstate__())["impute"] == [0.9 * impute[0] + 0.1 * 2.0, impute[1]]
    # Batches without NaN have their means all the same.
    model2 = core.LogisticRegression()
    model2.partial_fit(np.array([[1.0, 2.0], [3.0, 4.0]]), np.array([0.0, 1.0]))
    assert decode(model2.__getstate__())["impute"] == [2.0, 3.0]
    model2.partial_fit(np.array([[5.0, 2.0], [7.0, 4.0]]), np.array([0.0, 1.0]))
    assert decode(model2.__getstate__())["impute"] == [0.9 * 2.0 + 0.1 * 6.0, 0.9 * 3.0 + 0.1 * 3.0]


def test_partial_fit_uses_the_blended_values_for_nan():
    model = restored(coef=np.zeros((1, 2)), intercept=[0.0], classes=[0.0, 1.0], impute=[10.0, 0.0])
    X = np.array([[np.nan, 1.0], [2.0, 3.0]])
    y = np.array([1.0, 0.0])
    model.partial_fit(X, y)
    Z = np.array([[9.6, 1.0], [2.0, 3.0]])  # 0.95·10 + 0.05·2: the batch observed half the column
    coef, intercept = reference_step(Z, y, [0.0, 1.0], np.zeros((1, 2)), np.zeros(1))
    assert np.allclose(model.coef_, coef) and np.allclose(model.intercept_, intercept)


def test_partial_fit_refuses_a_batch_of_another_width_before_any_change():
    model = core.LogisticRegression()
    model.partial_fit(np.ones((2, 3)), np.array([0.0, 1.0]))
    before = model.__getstate__()
    with pytest.raises(ValueError, match=r"^Feature mismatch: expected 3, got 2$"):
        model.partial_fit(np.ones((2, 2)), np.array([0.0, 1.0]))
    sparse_only = core.LogisticRegression(max_iter=2)
    sparse_only.fit_sparse(*csr_of(np.eye(3)), np.array([0.0, 1.0, 0.0]))
    sparse_only.partial_fit(np.eye(3), np.array([0.0, 1.0, 0.0]))
    model.__setstate__(encode(impute=[0.0] * 4))
    with pytest.raises(ValueError, match=r"^Feature mismatch: expected 4, got 3$"):
        model.partial_fit(np.ones((2, 3)), np.array([0.0, 1.0]))
    assert model.__getstate__() == encode(impute=[0.0] * 4)


def test_partial_fit_classes_must_be_a_sequence_of_floats():
    model = core.LogisticRegression()
    with pytest.raises(TypeError, match="^argument 'classes': "):
        model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]), classes="ab")
    with pytest.raises(TypeError):
        model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]), classes=["a", "b"])
    model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]), classes=[0, 1])
    assert classes_of(model) == [0.0, 1.0]


# ---- restored states that do not fit together -------------------------------------------------


@pytest.mark.parametrize(
    "fields",
    [
        dict(coef=np.zeros((1, 2)), classes=[0.0, 1.0], impute=[0.0, 0.0]),
        dict(coef=np.zeros((1, 2)), intercept=[0.0], impute=[0.0, 0.0]),
        dict(coef=np.zeros((1, 2)), intercept=[0.0], classes=[0.0, 1.0, 2.0], impute=[0.0, 0.0]),
        dict(coef=np.zeros((3, 2)), intercept=[0.0, 0.0], classes=[0.0, 1.0, 2.0], impute=[0.0, 0.0]),
        dict(coef=np.zeros((1, 2)), intercept=[0.0], classes=[0.0, 1.0], impute=[0.0]),
    ],
)
def test_inconsistent_states_are_refused_where_used(fields):
    model = restored(**fields)
    X = np.ones((2, 2))
    calls = [lambda: model.predict(X), lambda: model.predict_proba(X)]
    if len(fields["impute"]) == 2:
        calls += [lambda: model.predict_sparse(*csr_of(X)), lambda: model.predict_proba_sparse(*csr_of(X))]
    if "classes" in fields:
        calls.append(lambda: model.partial_fit(X, np.array([0.0, 1.0])))
    for call in calls:
        with pytest.raises(ValueError, match="^(Inconsistent model state|Feature mismatch: expected 1, got 2)$"):
            call()


# ---- sparse input ---------------------------------------------------------------------


def test_sparse_fit_reaches_the_optimum_and_agrees_with_the_dense_fit():
    X, y = noisy(n=200, d=5, seed=6)
    X[np.abs(X) < 0.5] = 0.0
    sparse = core.LogisticRegression(tol=1e-12, max_iter=300)
    sparse.fit_sparse(*csr_of(X), y)
    dense = core.LogisticRegression(tol=1e-10, max_iter=300)
    dense.fit(X, y)
    g = objective_gradient(X, y, sparse.coef_[0], sparse.intercept_[0])
    assert np.abs(g).max() < 1e-8
    assert np.allclose(sparse.coef_, dense.coef_, atol=1e-7)
    assert np.allclose(sparse.intercept_, dense.intercept_, atol=1e-7)
    assert np.array_equal(dense.predict_sparse(*csr_of(X)), dense.predict(X))
    assert np.allclose(dense.predict_proba_sparse(*csr_of(X)), dense.predict_proba(X))


@pytest.mark.parametrize("sparse", [False, True])
def test_a_fit_never_ends_above_its_start_on_columns_in_dollars(sparse):
    X, y = house_prices()
    model = core.LogisticRegression()
    model.fit_sparse(*csr_of(X), y) if sparse else model.fit(X, y)
    start = 0.0 if sparse else math.log(y.sum() / (len(y) - y.sum()))
    assert objective(X, y, model.coef_[0], model.intercept_[0]) <= objective(X, y, np.zeros(2), start)


def test_held_out_accuracy_does_not_depend_on_the_units_of_the_columns():
    # scikit-learn's fit of these rows scores 0.933 held out, whatever the unit
    for dollars_per_unit in (1.0, 10.0, 1000.0):
        X, y = house_prices(dollars_per_unit)
        dense, sparse = core.LogisticRegression(), core.LogisticRegression()
        dense.fit(X[:700], y[:700])
        sparse.fit_sparse(*csr_of(X[:700]), y[:700])
        assert np.mean(dense.predict(X[700:]) == y[700:]) > 0.92, dollars_per_unit
        assert np.mean(sparse.predict_sparse(*csr_of(X[700:])) == y[700:]) > 0.92, dollars_per_unit


def test_a_sparse_fit_on_columns_in_the_hundreds_reaches_the_dense_fit():
    X, y = tumours()
    train, test = slice(0, 300), slice(300, None)
    dense, sparse = core.LogisticRegression(), core.LogisticRegression()
    dense.fit(X[train], y[train])
    sparse.fit_sparse(*csr_of(X[train]), y[train])
    assert np.array_equal(sparse.predict_sparse(*csr_of(X[test])), dense.predict(X[test]))
    assert np.mean(dense.predict(X[test]) == y[test]) > 0.9
    assert np.allclose(sparse.coef_, dense.coef_, rtol=0.01, atol=0.0)
    assert sparse.intercept_[0] == pytest.approx(dense.intercept_[0], rel=0.01)


def test_sparse_one_vs_rest_with_an_offset_indptr():
    X = np.array([[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0], [1.5, 0.0, 0.0]])
    y = np.array([1.0, 2.0, 3.0, 1.0])
    data, indices, indptr, rows, cols = csr_of(X)
    model = core.LogisticRegression(max_iter=50)
    model.fit_sparse(data, indices, indptr + U64(5), rows, cols, y)
    assert model.coef_.shape == (3, 3) and classes_of(model) == [1.0, 2.0, 3.0]
    assert np.array_equal(model.predict_sparse(data, indices, indptr, rows, cols), y)


def test_a_sparse_fit_does_not_depend_on_how_many_unused_columns_follow():
    # Up to 65,536 columns and beyond are read through indices of different widths.
    X, y = noisy(n=80, d=3, seed=4)
    data, indices, indptr, rows, _ = csr_of(X)
    narrow, wide = core.LogisticRegression(), core.LogisticRegression()
    narrow.fit_sparse(data, indices, indptr, rows, 3, y)
    wide.fit_sparse(data, indices, indptr, rows, 70_000, y)
    assert wide.coef_[0, :3].tolist() == narrow.coef_[0].tolist() and not wide.coef_[0, 3:].any()
    assert wide.intercept_.tolist() == narrow.intercept_.tolist()


@pytest.mark.parametrize("classes", [2, 3])
def test_a_rows_sparse_probabilities_do_not_depend_on_its_neighbours(classes):
    # Rows of 0-40 entries, summed four at a time in blocks, against each row alone.
    rng = np.random.default_rng(8)
    X = rng.normal(size=(601, 60)) * (rng.random((601, 60)) < rng.random((601, 1)) * 0.7)
    y = np.arange(601) % classes * 1.0
    model = core.LogisticRegression(max_iter=20)
    model.fit(X, y)
    data, indices, indptr, rows, cols = csr_of(X)
    together = model.predict_proba_sparse(data, indices, indptr, rows, cols)
    alone = [model.predict_proba_sparse(data[a:b], indices[a:b], indptr[i:i + 2], 1, cols)[0]
             for i, (a, b) in enumerate(zip(indptr[:-1], indptr[1:]))]
    assert np.array_equal(together, alone)
    assert np.allclose(together, model.predict_proba(X), rtol=1e-12, atol=0)


def test_a_sparse_step_below_tol_ends_the_fit():
    X = np.eye(4) * 10.0
    y = np.array([0.0, 1.0, 0.0, 1.0])
    one_pass = core.LogisticRegression(max_iter=1)
    one_pass.fit_sparse(*csr_of(X), y)
    stopped = core.LogisticRegression(max_iter=50, tol=1e6)
    stopped.fit_sparse(*csr_of(X), y)
    assert np.array_equal(stopped.coef_, one_pass.coef_)


def test_sparse_probabilities_stay_undivided_when_their_sum_is_zero():
    model = restored(coef=np.zeros((1, 1)), intercept=[-800.0], classes=[4.0])
    X = csr_of(np.zeros((1, 1)))
    assert model.predict_proba_sparse(*X).tolist() == [[0.0]]
    model = restored(coef=np.zeros((3, 1)), intercept=[-800.0, -900.0, np.nan], classes=[1.0, 2.0, 3.0])
    proba = model.predict_proba_sparse(*X)
    assert proba[0, :2].tolist() == [0.0, 0.0] and np.isnan(proba[0, 2])


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_sparse_non_finite_values_are_refused(bad):
    # Sparse values are not imputed: a NaN objective used to leave the fit at its
    # all-zero start.
    model = core.LogisticRegression(max_iter=3)
    y = np.array([0.0, 1.0, 0.0])
    model.fit_sparse(*csr_of(np.array([[3.0, 1.0], [2.0, 0.0], [0.0, 1.0]])), y)
    before = model.__getstate__()
    X = np.array([[bad, 1.0], [2.0, 0.0], [0.0, 1.0]])
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.fit_sparse(*csr_of(X), y)
    assert model.__getstate__() == before


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_sparse_predictions_refuse_non_finite_values(bad):
    # The stored values are taken as they are, as by fit_sparse: a NaN gave NaN probabilities.
    model = restored(coef=[[1.0, 1.0]], intercept=[0.0], classes=[0.0, 1.0])
    assert model.predict_sparse(*csr_of(np.array([[2.0, -1.0]]))).tolist() == [1.0]
    for method in (model.predict_sparse, model.predict_proba_sparse):
        with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
            method(*csr_of(np.array([[bad, -1.0]])))


@pytest.mark.parametrize("classes", [2, 3])
def test_dense_and_sparse_methods_share_one_fitted_state(classes, tmp_path):
    X, _ = noisy(n=60, d=4, seed=3)
    y = np.argmax(X[:, :classes], axis=1).astype(float)
    X[X < -0.5] = 0.0  # stored cells and absent ones
    sparse = core.LogisticRegression(max_iter=20)
    sparse.fit_sparse(*csr_of(X), y)
    sparse.save_checkpoint(str(tmp_path / "sparse.bin"))
    dense = core.LogisticRegression(max_iter=20)
    dense.fit(X, y)
    copies = [pickle.loads(pickle.dumps(sparse)), core.LogisticRegression.load_checkpoint(str(tmp_path / "sparse.bin"))]
    for model in [sparse, *copies, dense]:
        assert np.array_equal(model.predict(X), model.predict_sparse(*csr_of(X)))
        assert np.allclose(model.predict_proba(X), model.predict_proba_sparse(*csr_of(X)), rtol=0, atol=1e-15)
    assert (sparse.predict(X) == y).mean() > 0.7


@pytest.mark.parametrize("first", ["fit", "partial_fit"])
def test_a_sparse_fit_replaces_the_whole_model(first):
    # The dense fit's six replacement values used to survive a sparse fit on four
    # columns: dense predictions said "Inconsistent model state" and partial_fit
    # "Feature mismatch: expected 6, got 4".
    X6, y6 = noisy(n=60, d=6, seed=1)
    X4, y4 = noisy(n=60, d=4, seed=2)
    X4[X4 < -0.5] = 0.0
    model = core.LogisticRegression(max_iter=20)
    getattr(model, first)(X6, y6)
    model.fit_sparse(*csr_of(X4), y4)
    fresh = core.LogisticRegression(max_iter=20)
    fresh.fit_sparse(*csr_of(X4), y4)
    assert model.__getstate__() == fresh.__getstate__()
    # The replacement values are the column means over every row, absent cells as 0.
    fill = decode(model.__getstate__())["impute"]
    assert fill == pytest.approx(X4.mean(axis=0), rel=1e-12)
    assert len(model.__getstate__()) == 128 + 16 * 4
    row = X4[:1].copy()
    row[0, 2] = np.nan
    assert np.array_equal(model.predict_proba(row), model.predict_proba(np.where(np.isnan(row), fill, row)))
    assert np.array_equal(model.predict(X4), model.predict_sparse(*csr_of(X4)))
    model.partial_fit(X4, y4)
    assert model.coef_.shape == (1, 4)


def test_a_restored_model_without_replacement_values_refuses_nan_only():
    model = restored(coef=[[1.0, -1.0]], intercept=[0.0], classes=[0.0, 1.0])
    assert model.predict(np.array([[2.0, 1.0]])).tolist() == [1.0]
    with pytest.raises(ValueError, match="^Input contains NaN values, and this restored model holds no values to "
                                         "replace them with: fit it again, or call predict_sparse$"):
        model.predict(np.array([[np.nan, 1.0]]))


@pytest.mark.huge_allocation
def test_a_width_no_vector_holds_is_a_memory_error():
    model = core.LogisticRegression()
    empty = np.zeros(0)
    with pytest.raises(MemoryError):
        model.fit_sparse(empty, empty.astype(U64), np.zeros(2, dtype=U64), 1, 2**64 - 1, np.zeros(1))
    assert model.__getstate__() == core.LogisticRegression().__getstate__()


@pytest.mark.parametrize(
    "args, error, message",
    [
        (lambda X: (X[0], X[1].astype(np.int64), *X[2:]), TypeError, None),
        (lambda X: (np.repeat(X[0], 2)[::2], *X[1:]), ValueError, "^Array must be contiguous$"),
        (lambda X: (X[0], X[1], X[2][:-1], *X[3:]), ValueError, r"^indptr length 2 != rows \+ 1 \(3\)$"),
    ],
)
def test_sparse_arguments_follow_the_shared_contract(args, error, message):
    X = csr_of(np.array([[1.0, 0.0], [0.0, 2.0]]))
    with pytest.raises(error, match=message):
        core.LogisticRegression().fit_sparse(*args(X), np.array([0.0, 1.0]))


# ---- the Python class and its record ------------------------------------------------------


def test_a_new_model_encodes_to_its_46_bytes():
    model = core.LogisticRegression()
    assert model.coef_ is None and model.intercept_ is None
    assert model.__getstate__() == bytes.fromhex(
        "000000000000f03f" "6400000000000000" "2d431cebe2361a3f" "0200000000000000" "6c32" "00" "00" "00"
        "9a9999999999b93f" "00")


def test_constructor_converts_and_stores():
    fields = decode(core.LogisticRegression(2, 7, tol=1, penalty="l2").__getstate__())
    assert (fields["C"], fields["max_iter"], fields["tol"], fields["penalty"]) == (2.0, 7, 1.0, "l2")
    assert isinstance(fields["C"], float)
    with pytest.raises(OverflowError):
        core.LogisticRegression(max_iter=2**64)
    with pytest.raises(AttributeError):
        core.LogisticRegression().coef_ = None
    assert not hasattr(core.LogisticRegression(), "classes_")


def test_a_binary_fit_record_and_round_trips(tmp_path):
    X, y = noisy(n=30, d=3, seed=7)
    X[2, 1] = np.nan
    model = core.LogisticRegression(max_iter=10)
    model.fit(X, y)
    state = model.__getstate__()
    assert len(state) == 128 + 16 * 3 == 176
    assert model.coef_.shape == (1, 3) and model.intercept_.shape == (1,)
    copy = pickle.loads(pickle.dumps(model))
    path = str(tmp_path / "model.bin")
    model.save_checkpoint(path)
    loaded = core.LogisticRegression.load_checkpoint(path)
    for other in (copy, loaded):
        assert other.__getstate__() == state
        assert np.array_equal(other.predict_proba(X), model.predict_proba(X))


@pytest.mark.parametrize("penalty", ["L2", "l1", "none", ""])
def test_a_penalty_other_than_l2_is_refused_when_built(penalty):
    # It was built, and only the first fit refused it, while a bad C was refused at once.
    with pytest.raises(ValueError, match=f"^Unsupported penalty '{penalty}'\\. Only 'l2' is supported\\.$"):
        core.LogisticRegression(penalty=penalty)


def test_a_restored_penalty_is_refused_at_the_next_fit():
    model = restored(penalty="l1", learning_rate=0.5)
    with pytest.raises(ValueError, match=r"^Unsupported penalty 'l1'\. Only 'l2' is supported\.$"):
        model.fit(X3, Y3)
    with pytest.raises(ValueError, match=r"^Unsupported penalty 'l1'\.$"):
        model.fit_sparse(*csr_of(X3), Y3)
    with pytest.raises(ValueError, match=r"^Input array is empty$"):  # the data are checked first
        model.fit(np.zeros((3, 0)), Y3)
    model.partial_fit(np.ones((2, 1)), np.array([0.0, 1.0]))
    assert decode(model.__getstate__())["learning_rate"] == 0.5
