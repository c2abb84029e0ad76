"""LogisticRegression: the L-BFGS fits on dense and compressed-sparse-row
samples, one-vs-rest, the incremental step, predictions and the state record."""
import math
import pickle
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


def objective_gradient(X, t, coef, intercept, C=1.0):
    """The gradient of the mean logistic loss plus (1 / (2·C·n))·|w|²."""
    n = len(t)
    r = 1.0 / (1.0 + np.exp(-(X @ coef + intercept))) - t
    return np.concatenate([[r.mean()], X.T @ r / n + coef / (C * n)])


# ---- the solver ----------------------------------------------------------------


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


def test_max_iter_zero_leaves_the_log_odds_start():
    X = np.ones((4, 2))
    model = core.LogisticRegression(max_iter=0)
    model.fit(X, np.array([1.0, 1.0, 1.0, 0.0]))
    assert np.array_equal(model.coef_, np.zeros((1, 2)))
    assert model.intercept_[0] == pytest.approx(math.log(3.0))
    proba = model.predict_proba(np.array([[5.0, -3.0], [0.0, 0.0]]))
    assert np.allclose(proba, [[0.25, 0.75]] * 2)


def test_max_iter_zero_with_three_classes_picks_the_most_frequent_class():
    model = core.LogisticRegression(max_iter=0)
    model.fit(np.ones((6, 1)), np.array([2.0, 1.0, 2.0, 3.0, 1.0, 2.0]))
    assert np.array_equal(model.coef_, np.zeros((3, 1)))
    assert np.allclose(model.intercept_, [math.log(2 / 4), math.log(3 / 3), math.log(1 / 5)])
    assert np.array_equal(model.predict(np.zeros((2, 1))), [2.0, 2.0])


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


def test_nan_is_replaced_by_the_training_means_or_by_zero():
    X = np.array([[1.0, 2.0], [np.nan, 4.0], [3.0, np.nan], [0.0, 0.0]])
    y = np.array([0.0, 1.0, 0.0, 1.0])
    model = core.LogisticRegression(max_iter=5)
    model.fit(X, y)
    assert decode(model.__getstate__())["impute"] == pytest.approx([4 / 3, 2.0])
    assert np.array_equal(model.predict_proba(np.array([[np.nan, np.nan]])), model.predict_proba(np.array([[4 / 3, 2.0]])))
    model.fit(np.nan_to_num(X), y)
    assert np.array_equal(model.predict_proba(np.array([[np.nan, 1.0]])), model.predict_proba(np.array([[0.0, 1.0]])))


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
        (core.LogisticRegression(penalty="l1"), lambda m: m.fit(np.zeros((3, 0)), Y3), "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.fit(X3, np.zeros(4)),
         "Sample count mismatch: X has 3 rows, y has 4 elements"),
        (core.LogisticRegression(), lambda m: m.fit(X3 * np.inf, Y3), "Input contains infinity values"),
        (core.LogisticRegression(), lambda m: m.fit(X3, Y3 * np.nan), "Input contains NaN or infinity values"),
        (core.LogisticRegression(penalty="L2"), lambda m: m.fit(X3, Y3),
         "Unsupported penalty 'L2'. Only 'l2' is supported."),
        (core.LogisticRegression(penalty="l1"), lambda m: m.fit_sparse(*csr_of(X3), Y3),
         "Unsupported penalty 'l1'."),
        (core.LogisticRegression(), lambda m: m.fit_sparse(*csr_of(np.zeros((0, 2))), np.zeros(0)),
         "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.fit_sparse(*csr_of(X3), np.zeros(2)),
         "Sample count mismatch: X has 3 rows, y has 2 elements"),
        (core.LogisticRegression(), lambda m: m.fit_sparse(*csr_of(X3), np.array([0.0, np.inf, 1.0])),
         "Input contains NaN or infinity values"),
        (core.LogisticRegression(), lambda m: m.partial_fit(np.zeros((0, 2)), np.zeros(0)), "Input array is empty"),
        (core.LogisticRegression(), lambda m: m.partial_fit(X3, np.zeros(4)), "Sample count mismatch"),
        (core.LogisticRegression(), lambda m: m.partial_fit(-X3 * np.inf, Y3), "Input contains infinity values"),
        (core.LogisticRegression(), lambda m: m.partial_fit(X3, Y3 + np.inf), "Input contains NaN or infinity values"),
        (core.LogisticRegression(), lambda m: m.predict(X3), "Model is not fitted yet"),
        (core.LogisticRegression(), lambda m: m.predict_proba(X3), "Model is not fitted yet"),
        (core.LogisticRegression(), lambda m: m.predict_sparse(*csr_of(X3)), "Model is not fitted yet"),
        (core.LogisticRegression(), lambda m: m.predict_proba_sparse(*csr_of(X3)), "Model is not fitted yet"),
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
