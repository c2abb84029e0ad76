"""LinearRegression and Ridge: checks, fits, predictions and persistence."""
import copy
import os
import pickle
import struct
import subprocess
import sys

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool

MODELS = [core.LinearRegression, core.Ridge]
models = pytest.mark.parametrize("cls", MODELS, ids=lambda c: c.__name__)
NAN, INF = np.nan, np.inf


def data(n=200, d=3, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    return X, X @ np.arange(1.0, d + 1) + 0.5 + 0.01 * rng.normal(size=n)


def fitted(cls, n=200, d=3, **kwargs):
    model = cls(**kwargs)
    model.fit(*data(n, d))
    return model


# ---- the classes -------------------------------------------------------------------------


def test_signatures_and_members():
    assert core.LinearRegression.__text_signature__ == "(fit_intercept=True)"
    assert core.Ridge.__text_signature__ == "(alpha=1.0, fit_intercept=True)"
    for cls in MODELS:
        assert cls.fit.__text_signature__ == "($self, X, y)"
        assert cls.predict.__text_signature__ == "($self, X)"
        assert cls.__setstate__.__text_signature__ == "($self, state)"
        assert cls.load_checkpoint.__text_signature__ == "($cls, filepath)"
    assert core.LinearRegression.to_onnx.__text_signature__ == "($self, filepath)"
    assert not hasattr(core.Ridge, "to_onnx")


@models
def test_unfitted_model(cls):
    model = cls()
    assert model.coef_ is None and model.intercept_ == 0.0
    # Reported before anything about X: its width, its infinities.
    for X in (np.ones((2, 3)), np.full((1, 1), INF), np.empty((0, 0))):
        with pytest.raises(ValueError, match="^Model is not fitted yet$"):
            model.predict(X)


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: core.LinearRegression(fit_intercept=1), TypeError),
        (lambda: core.LinearRegression(np.float64(1.0)), TypeError),
        (lambda: core.Ridge(alpha="1"), TypeError),
        (lambda: core.Ridge(alpha=None), TypeError),
        (lambda: core.Ridge(fit_intercept=None), TypeError),
    ],
)
def test_constructor_refuses(make, error):
    with pytest.raises(error):
        make()


@pytest.mark.parametrize("alpha", [2, np.float32(0.5), np.int64(3), -0.0, 0.0])
def test_alpha_is_kept_as_given(alpha):
    state = core.Ridge(alpha, np.bool_(False)).__getstate__()
    assert state[10:] == struct.pack("<d", float(alpha)) + b"\x00"
    assert state[9] == 0  # fit_intercept


def test_fit_returns_none_and_coef_is_a_copy():
    model = core.LinearRegression()
    assert model.fit(*data()) is None
    coef = model.coef_
    coef[:] = 0.0
    assert model.coef_.tolist() != [0.0, 0.0, 0.0]
    assert model.coef_ is not model.coef_
    assert model.coef_.dtype == np.float64 and model.coef_.shape == (3,)


# ---- fit checks and results -------------------------------------------------------------


@models
@pytest.mark.parametrize(
    "X, y, message",
    [
        (np.empty((0, 3)), np.empty(0), "Input array is empty"),
        (np.empty((4, 0)), np.ones(4), "Input array is empty"),
        (np.empty((0, 3)), np.ones(5), "Input array is empty"),
        (np.ones((5, 2)), np.ones(4), "Sample count mismatch: X has 5 rows, y has 4 elements"),
        (np.array([[INF, NAN], [1.0, 2.0]]), np.array([NAN, 1.0]), "Input contains infinity values"),
        (np.array([[1.0], [-INF]]), np.ones(2), "Input contains infinity values"),
        (np.ones((2, 1)), np.array([1.0, INF]), "Input contains NaN or infinity values"),
        (np.ones((2, 1)), np.array([NAN, 1.0]), "Input contains NaN or infinity values"),
        (np.array([[NAN], [1.0]]), np.array([1.0, -INF]), "Input contains NaN or infinity values"),
    ],
)
def test_fit_checks_in_order_change_nothing(cls, X, y, message):
    model = fitted(cls)
    before = model.__getstate__()
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X, y)
    assert model.__getstate__() == before


X1 = np.array([[1.0], [-1.0]])
Y1 = np.array([3.0, 1.0])


@pytest.mark.parametrize(
    "cls, kwargs, X, y, coef, intercept",
    [
        (core.LinearRegression, {}, np.array([[1.0], [2.0], [3.0]]), np.array([2.0, 4.0, 6.0]), [2.0], 0.0),
        (core.LinearRegression, {}, X1, Y1, [1.0], 2.0),
        (core.Ridge, {"alpha": 1.0}, X1, Y1, [2 / 3], 2.0),  # the intercept is not shrunk
        (core.Ridge, {"alpha": 1.0, "fit_intercept": False}, X1, Y1, [2 / 3], 0.0),
        (core.Ridge, {"alpha": 0.0}, X1, Y1, [1.0], 2.0),
        # The all-zero column makes the normal matrix singular: the least-norm answer gives it 0.
        (core.LinearRegression, {"fit_intercept": False}, np.array([[1.0, 0], [2, 0], [3, 0]]), np.array([1.0, 2, 3]),
         [1.0, 0.0], 0.0),
    ],
)
def test_exact_fits(cls, kwargs, X, y, coef, intercept):
    model = cls(**kwargs)
    model.fit(X, y)
    np.testing.assert_allclose(model.coef_, coef, rtol=1e-14, atol=1e-14)
    assert model.intercept_ == pytest.approx(intercept, abs=1e-14)
    if not kwargs.get("fit_intercept", True):
        assert model.intercept_ == 0.0


def test_ridge_alpha_zero_is_least_squares_and_shrinks_otherwise():
    X, y = data(500, 4)
    plain, zero, strong = core.LinearRegression(), core.Ridge(alpha=0.0), core.Ridge(alpha=1000.0)
    for m in (plain, zero, strong):
        m.fit(X, y)
    np.testing.assert_allclose(zero.coef_, plain.coef_, rtol=1e-12)
    assert np.linalg.norm(strong.coef_) < np.linalg.norm(plain.coef_)
    np.testing.assert_allclose(plain.coef_, np.linalg.lstsq(np.c_[np.ones(500), X], y, rcond=None)[0][1:], rtol=1e-9)


@pytest.mark.parametrize("alpha, shown", [(-5.0, "-5"), (np.int64(-3), "-3"), (NAN, "NaN"), (INF, "inf")])
def test_ridge_refuses_an_alpha_that_is_negative_or_not_finite(alpha, shown):
    # A negative alpha made the normal matrix indefinite, NaN every prediction NaN.
    with pytest.raises(ValueError, match=f"^alpha must be a finite number of 0 or more, got {shown}$"):
        core.Ridge(alpha=alpha)


def layouts(X):
    """X as the same values in other memory layouts."""
    wide = np.zeros((X.shape[0], 2 * X.shape[1]))
    wide[:, ::2] = X
    backwards = X[::-1].copy()[::-1]
    return {"fortran": np.asfortranarray(X), "every other column": wide[:, ::2], "reversed rows": backwards}


@models
@pytest.mark.parametrize("n, d", [(50, 5), (3000, 5), (20, 40)])
def test_any_layout_fits_and_predicts_the_same_bits(cls, n, d):
    X, y = data(n, d)
    X[::7, 2] = NAN
    reference = cls()
    reference.fit(X, y)
    expected = reference.predict(X)
    for name, other in layouts(X).items():
        model = cls()
        model.fit(other, y[::-1].copy()[::-1])
        assert model.__getstate__() == reference.__getstate__(), name
        np.testing.assert_array_equal(model.predict(other), expected, err_msg=name)


# ---- the order of a prediction's sum -------------------------------------------------------


def column_order_sum(X, coef, intercept, fill):
    """intercept + Σⱼ x[:, j]·coef[j], added term by term with j ascending, NaN read as fill[j]."""
    s = np.full(len(X), intercept)
    for j in range(X.shape[1]):
        s = s + np.where(np.isnan(X[:, j]), fill[j], X[:, j]) * coef[j]
    return s


@pytest.mark.parametrize("cls", MODELS + [core.Lasso], ids=lambda c: c.__name__)
@pytest.mark.parametrize("n, d", [(1, 1), (3, 2), (9, 5), (37, 13), (300, 8)])
def test_predictions_add_their_terms_in_column_order_on_every_layout(cls, n, d):
    # Columns of very different scales, so that another order of additions shows.
    rng = np.random.default_rng(n * d)
    scales = 10.0 ** rng.integers(-8, 9, size=d)
    X = rng.normal(size=(n + 30, d)) * scales
    X[rng.random(X.shape) < 0.1] = NAN
    model = cls() if cls is not core.Lasso else cls(alpha=1e-6)
    model.fit(X, np.nan_to_num(X) @ rng.normal(size=d) + rng.normal(size=n + 30))
    X = rng.normal(size=(n, d)) * scales
    X[rng.random(X.shape) < 0.2] = NAN
    expected = column_order_sum(X, model.coef_, model.intercept_, impute_values(model))
    for name, other in {"C": X, **layouts(X)}.items():
        np.testing.assert_array_equal(model.predict(other), expected, err_msg=name)
    assert model.predict(np.zeros((0, d))).shape == (0,)


@pytest.mark.parametrize("layout", ["C", "fortran", "every other column"])
@pytest.mark.parametrize("row, col, value", [(0, 0, INF), (5, 12, -INF), (10, 3, INF), (-1, -1, -INF)])
def test_an_infinity_anywhere_in_x_is_refused(layout, row, col, value):
    # 11 rows of 13 columns: whole and partial groups of rows and of columns.
    model = fitted(core.Ridge, d=13)
    X = np.random.default_rng(1).normal(size=(11, 13))
    X[row, col] = value
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        model.predict(X if layout == "C" else layouts(X)[layout])


# ---- missing values ----------------------------------------------------------------------


def impute_values(model):
    """The replacement values, read from the end of the record."""
    state = model.__getstate__()
    d = len(model.coef_)
    return list(struct.unpack(f"<{d}d", state[-8 * d :]))


@models
def test_nan_is_replaced_by_column_means_learned_at_fit(cls):
    X = np.array([[1.0, NAN], [3.0, 4.0], [NAN, 8.0]])
    y = np.array([1.0, 2.0, 4.0])
    model = cls()
    model.fit(X, y)
    assert impute_values(model) == [2.0, 6.0]
    same = cls()
    same.fit(np.array([[1.0, 6.0], [3.0, 4.0], [2.0, 8.0]]), y)
    assert same.coef_.tolist() == model.coef_.tolist()
    assert model.predict(np.array([[NAN, NAN]]))[0] == model.intercept_ + 2.0 * model.coef_[0] + 6.0 * model.coef_[1]


@models
@pytest.mark.parametrize("value, message", [(INF, "Input contains infinity values"), (NAN, None)])
def test_the_last_element_of_a_large_x_is_seen(cls, value, message):
    X, y = data(5000, 3)
    X[-1, -1] = value
    model = cls()
    if message:
        with pytest.raises(ValueError, match=f"^{message}$"):
            model.fit(X, y)
        return
    model.fit(X, y)
    # Every column gets its mean once X holds a NaN, also those without one.
    assert impute_values(model) == pytest.approx(np.nanmean(X, axis=0), rel=1e-12)
    X[-1, -1] = impute_values(model)[-1]
    same = cls()
    same.fit(X, y)
    assert same.coef_.tolist() == model.coef_.tolist()


@pytest.mark.parametrize("cls", MODELS + [core.Lasso], ids=lambda c: c.__name__)
def test_without_nan_at_fit_a_nan_at_predict_takes_the_column_mean(cls):
    # A column around 50: filled with 0 instead of its mean, the row below came out
    # near 2 instead of near 52.
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(50.0, 5.0, 200), rng.normal(size=200)])
    y = X[:, 0] + 2.0 * X[:, 1] + rng.normal(0.0, 0.1, 200)
    model = cls() if cls is not core.Lasso else cls(alpha=0.01)
    model.fit(X, y)
    fill = impute_values(model)
    assert fill == pytest.approx(X.mean(axis=0), rel=1e-12, abs=1e-15)
    row = np.array([[NAN, 1.0]])
    assert model.predict(row)[0] == model.predict(np.array([[fill[0], 1.0]]))[0]
    assert model.predict(row)[0] == pytest.approx(X[:, 0].mean() + 2.0, abs=0.05)


def test_an_all_nan_column_gets_zero_and_a_restored_record_keeps_its_values():
    X, y = data()
    X[:, 1] = NAN
    model = core.LinearRegression()
    model.fit(X, y)
    assert impute_values(model)[1] == 0.0
    # A record that stored zeros for a fit without NaN predicts with them as before.
    model.__setstate__(record([1.0, 1.0], 0.5, impute=[0.0, 0.0]))
    assert model.predict(np.array([[NAN, 2.0]])).tolist() == [2.5]


# ---- prediction ---------------------------------------------------------------------------


@models
def test_predict_checks_in_order(cls):
    model = fitted(cls, d=2)
    with pytest.raises(ValueError, match="^Feature mismatch: expected 2, got 3$"):
        model.predict(np.array([[INF, 1.0, 1.0]]))
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        model.predict(np.array([[NAN, -INF]]))
    empty = model.predict(np.empty((0, 2)))
    assert empty.shape == (0,) and empty.dtype == np.float64


REPRODUCE = """
import hashlib, numpy as np, velmoran._core as core
rng = np.random.default_rng(3)
X = rng.normal(size=(20000, 7)); y = X.sum(axis=1) + rng.normal(size=20000)
digest = hashlib.sha256()
for make in (core.LinearRegression, lambda: core.Ridge(alpha=2.0)):
    model, again = make(), make()
    model.fit(X, y)
    again.fit(X, y)
    state = model.__getstate__()
    assert again.__getstate__() == state
    digest.update(state)
fixed = core.LinearRegression(); fixed.__setstate__(bytes.fromhex({fixed!r}))
X[::3, 2] = np.nan
model.fit(X, y)
means = model.__getstate__()[-8 * 7:].hex()
print(digest.hexdigest(), hashlib.sha256(fixed.predict(X).tobytes()).hexdigest(), means, model.coef_.tolist())
"""


def test_fits_repeat_bit_for_bit_and_predictions_do_not_depend_on_the_pool_size():
    fixed = fitted(core.LinearRegression, d=7).__getstate__().hex()

    def run(threads):
        env = {k: v for k, v in os.environ.items() if k not in ("VELMORAN_NUM_THREADS", "OMP_NUM_THREADS")}
        env["VELMORAN_NUM_THREADS"] = str(threads)
        script = REPRODUCE.replace("{fixed!r}", repr(fixed))
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
        return out.stdout.split(maxsplit=3)

    runs = {threads: run(threads) for threads in (1, 3, 8)}
    assert len({r[1] for r in runs.values()}) == 1  # the predictions
    assert len({r[2] for r in runs.values()}) == 1  # the column means
    coefs = [eval(r[3]) for r in runs.values()]
    np.testing.assert_allclose(coefs[0], coefs[1], rtol=1e-12)
    np.testing.assert_allclose(coefs[0], coefs[2], rtol=1e-12)


# ---- wide data: fewer rows than coefficients ---------------------------------------------


def wide(n=30, d=200, rank=None, seed=7):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d)) if rank is None else rng.normal(size=(n, rank)) @ rng.normal(size=(rank, d))
    return X + 2.0, X[:, :5] @ rng.normal(size=5) + 1.5 + rng.normal(size=n)


def relative_error(got, expected):
    return np.abs(np.asarray(got) - expected).max() / np.abs(expected).max()


def ridge_reference(X, y, alpha, fit_intercept):
    """The ridge answer by NumPy from the d x d normal equations, the intercept not penalised."""
    mean_x, mean_y = (X.mean(axis=0), y.mean()) if fit_intercept else (np.zeros(X.shape[1]), 0.0)
    Xc, yc = X - mean_x, y - mean_y
    coef = np.linalg.solve(Xc.T @ Xc + alpha * np.eye(X.shape[1]), Xc.T @ yc)
    return coef, mean_y - mean_x @ coef


@pytest.mark.parametrize("fit_intercept", [True, False])
@pytest.mark.parametrize("alpha", [1.0, 1e-3, 50.0])
def test_wide_ridge_gives_the_ridge_answer(alpha, fit_intercept):
    X, y = wide()
    model = core.Ridge(alpha=alpha, fit_intercept=fit_intercept)
    model.fit(X, y)
    coef, intercept = ridge_reference(X, y, alpha, fit_intercept)
    assert relative_error(model.coef_, coef) < 1e-8
    assert model.intercept_ == pytest.approx(intercept, rel=1e-8, abs=1e-12)


def least_norm(X, y, fit_intercept):
    """The least-squares answer of least norm by NumPy's SVD, on centred data with an
    intercept (which stays out of the norm): coef, intercept."""
    mean_x, mean_y = (X.mean(axis=0), y.mean()) if fit_intercept else (np.zeros(X.shape[1]), 0.0)
    coef = np.linalg.lstsq(X - mean_x, y - mean_y, rcond=None)[0]
    return coef, mean_y - mean_x @ coef


least_squares_models = pytest.mark.parametrize(
    "cls", [core.LinearRegression, lambda **kw: core.Ridge(alpha=0.0, **kw)], ids=["LinearRegression", "Ridge(alpha=0)"])


@least_squares_models
@pytest.mark.parametrize("fit_intercept", [True, False])
@pytest.mark.parametrize("rank", [None, 10], ids=["full rank", "rank 10"])
def test_wide_least_squares_gives_the_least_norm_answer(cls, fit_intercept, rank):
    # The p x p normal matrix is singular: the answer is the least-squares one of least
    # norm, as scikit-learn's; the p x p solve came out 1.3e-5 from it on the full-rank X.
    X, y = wide(rank=rank)
    y = y + np.random.default_rng(1).normal(size=len(y))  # not in X's span at rank 10
    coef, intercept = least_norm(X, y, fit_intercept)
    model = cls(fit_intercept=fit_intercept)
    model.fit(X, y)
    assert relative_error(model.coef_, coef) < 1e-8
    assert model.intercept_ == pytest.approx(intercept, rel=1e-8, abs=1e-12)


@pytest.mark.parametrize("unit", [1e-6, 1e-3, 1e3, 1e6])
def test_wide_least_squares_does_not_depend_on_the_units(unit):
    # A shift of 1e-8 on the diagonal of the rows' products used to weigh against the
    # squared singular values: at 1e-3 the answer moved 1e-5 off the least-norm one.
    X, y = wide()
    coef, intercept = least_norm(X, y, True)
    model = core.LinearRegression()
    model.fit(X * unit, y)
    assert relative_error(model.coef_ * unit, coef) < 1e-8
    assert model.intercept_ == pytest.approx(intercept, rel=1e-8)


@models
def test_wide_fits_replace_nan_by_the_column_means(cls):
    X, y = wide()
    X[np.random.default_rng(2).random(X.shape) < 0.1] = NAN
    X[:, 3] = NAN
    present = ~np.isnan(X)
    means = np.where(present, X, 0.0).sum(axis=0) / np.maximum(present.sum(axis=0), 1)
    model, filled = cls(), cls()
    model.fit(X, y)
    filled.fit(np.where(np.isnan(X), means, X), y)
    assert impute_values(model) == pytest.approx(means, rel=1e-12, abs=0)
    assert relative_error(model.coef_, filled.coef_) < 1e-12
    assert model.intercept_ == pytest.approx(filled.intercept_, rel=1e-12)
    rows = X[:4].copy()
    np.testing.assert_array_equal(model.predict(rows), model.predict(np.where(np.isnan(rows), means, rows)))


@pytest.mark.parametrize("alpha", [-1.0, -1e-8, -5e-9, NAN])
def test_a_record_without_a_positive_penalty_is_refused_as_corrupt(alpha):
    # Such an alpha left the shifted matrix not positive definite at fit: a record
    # holding one is refused as the constructor refuses it, and the model keeps its own.
    model = core.Ridge(alpha=0.5)
    state = bytearray(model.__getstate__())
    state[10:18] = struct.pack("<d", alpha)
    with pytest.raises(RuntimeError, match="^invalid value: alpha must be a finite number of 0 or more, got "):
        model.__setstate__(bytes(state))
    assert model.__getstate__() == core.Ridge(alpha=0.5).__getstate__()


# ---- tall data with columns that are combinations of others --------------------------------


def parts_and_total(seed, unit, n=2000):
    """Nine gamma(2, 100) parts in `unit` and their sum beside them; y from the parts."""
    rng = np.random.default_rng(seed)
    parts = rng.gamma(2.0, 100.0, size=(n, 9))
    y = parts @ rng.normal(size=9) + rng.normal(scale=50.0, size=n)
    return np.c_[parts, parts.sum(axis=1)] * (unit / 100.0), y


@least_squares_models
@pytest.mark.parametrize("unit", [1e-4, 1.0, 100.0, 1000.0, 1e8])
def test_a_total_beside_its_parts_fits_in_any_units(cls, unit):
    # In units of 100 and 1,000 the normal matrix met a negative pivot and the retry's
    # 1e-8 on the diagonal was below its rounding: "Matrix is not positive definite" on
    # 17 and 23 of 40 seeds. Elsewhere a pivot at rounding level gave huge coefficients.
    for seed in range(0, 40, 3):
        X, y = parts_and_total(seed, unit)
        coef, intercept = least_norm(X, y, True)
        model = cls()
        model.fit(X, y)
        assert relative_error(model.coef_, coef) < 1e-8
        assert model.intercept_ == pytest.approx(intercept, rel=1e-8)


def one_hot_and_constant(seed=3, n=600):
    """A full one-hot block, a constant column and a duplicated one beside two numbers."""
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 4, size=n)
    numbers = rng.normal(size=(n, 2)) * [10.0, 0.01]
    X = np.c_[numbers, np.eye(4)[codes], np.full(n, 7.0), numbers[:, 0]]
    y = numbers @ [0.3, 50.0] + np.array([1.0, -2.0, 0.5, 4.0])[codes] + 0.1 * rng.normal(size=n)
    return X, y


@pytest.mark.parametrize("fit_intercept", [True, False])
@pytest.mark.parametrize("unit", [1e-6, 1.0, 1e6])
def test_one_hot_constant_and_twin_columns_give_the_least_norm_answer(fit_intercept, unit):
    X, y = one_hot_and_constant()
    X = X * unit
    coef, intercept = least_norm(X, y, fit_intercept)
    model = core.LinearRegression(fit_intercept=fit_intercept)
    model.fit(X, y)
    assert relative_error(model.coef_, coef) < 1e-8
    assert model.intercept_ == pytest.approx(intercept, rel=1e-8, abs=1e-8 * abs(y).max())
    np.testing.assert_allclose(model.predict(X), X @ coef + intercept, rtol=0, atol=1e-8 * abs(y).max())


def ridge_by_svd(X, y, alpha, fit_intercept=True):
    """The ridge answer on centred data (X itself without an intercept), singular values
    at rounding level left out: lstsq's answer for alpha 0."""
    mean_x, mean_y = (X.mean(axis=0), y.mean()) if fit_intercept else (np.zeros(X.shape[1]), 0.0)
    if fit_intercept:  # far from zero the means' rounding leaves X - mean_x off centre
        mean_x = mean_x + (X - mean_x).mean(axis=0)
    U, sv, Vt = np.linalg.svd(X - mean_x, full_matrices=False)
    kept = sv > sv.max() * max(X.shape) * np.finfo(float).eps
    coef = Vt.T[:, kept] @ (sv[kept] / (sv[kept] ** 2 + alpha) * (U.T[kept] @ (y - mean_y)))
    return coef, mean_y - mean_x @ coef


@pytest.mark.parametrize("alpha, unit", [(1.0, 1000.0), (1e-3, 1e6), (1.0, 1e-3), (1e-12, 1.0)])
def test_ridge_on_a_total_beside_its_parts_gives_the_ridge_answer(alpha, unit):
    # A penalty below the rounding of the normal matrix failed as alpha = 0 did.
    X, y = parts_and_total(5, unit)
    coef, intercept = ridge_by_svd(X, y, alpha)
    model = core.Ridge(alpha=alpha)
    model.fit(X, y)
    assert relative_error(model.coef_, coef) < 1e-7
    assert model.intercept_ == pytest.approx(intercept, rel=1e-7)




# ---- columns far from zero and nearly collinear columns ----------------------------------


def offset_columns(offset, n=100, seed=1):
    """Four normal columns at `offset` (positions, timestamps, prices) and y from them."""
    rng = np.random.default_rng(seed)
    Z = rng.normal(size=(n, 4))
    return Z + offset, Z @ [1.0, -2.0, 0.5, 3.0] + 0.1 * rng.normal(size=n)


def near_collinear(n, gap, offset=0.0, seed=2):
    """[x1, x1 + gap e, x3] (the smallest centred singular value about gap / 2 of the
    largest) with y = x3 + e + noise: the answer lies along that smallest direction."""
    rng = np.random.default_rng(seed)
    x1, e, x3 = rng.normal(size=(3, n))
    return np.c_[x1, x1 + gap * e, x3] + offset, x3 + e + 0.1 * rng.normal(size=n)


def centred_rss(X, y, coef, intercept, fit_intercept=True):
    """The residual sum of squares, the columns taken less their means so that the
    rounding of predictions far from zero does not enter it."""
    mean_x = X.mean(axis=0) if fit_intercept else np.zeros(X.shape[1])
    r = y - (intercept + mean_x @ coef) - (X - mean_x) @ coef
    return r @ r


def parts_total_and_near_twin(n=5_000, gap=3e-7, seed=6):
    """A total beside its parts (null at rounding level) and a column a gap away from
    the first part: the normal matrix shows two near-null directions, only one of
    which X is null along."""
    X, y = parts_and_total(seed, 1.0, n)
    e = np.random.default_rng(seed).normal(size=n)
    return np.c_[X, X[:, 0] + gap * X[:, 0].std() * e], y + 30.0 * e


HARD_DATA = {
    "offset 1e6": lambda: offset_columns(1e6),
    "offset 5.6e6": lambda: offset_columns(5.6e6),
    "offset 1e9": lambda: offset_columns(1e9),
    "offset 5.6e6, 10,000 rows": lambda: offset_columns(5.6e6, n=10_000),
    "gap 3e-6, 1,000 rows": lambda: near_collinear(1_000, 3e-6),
    "gap 3e-6, 100,000 rows": lambda: near_collinear(100_000, 3e-6),
    "gap 2e-7, 100,000 rows": lambda: near_collinear(100_000, 2e-7),
    "gap 3e-6 at 1e6": lambda: near_collinear(20_000, 3e-6, offset=1e6),
    "total, parts and a twin 3e-7 away": parts_total_and_near_twin,
}
hard_data = pytest.mark.parametrize("case", HARD_DATA, ids=str)


@hard_data
@pytest.mark.parametrize("alpha, fit_intercept", [(None, True), (1e-9, True), (None, False), (1e-9, False)])
def test_fits_give_the_answer_of_an_svd_solve(case, alpha, fit_intercept):
    # At 5.6e6 the normal equations of the raw columns gave an RSS of 4.30 for 0.80;
    # with a gap of 3e-6 over 100,000 rows the rank cut on the normal matrix dropped
    # the direction that holds the answer (coef_ [0, 0, 1], held-out R^2 0.50).
    X, y = HARD_DATA[case]()
    if not fit_intercept and X.min() > 1e5:
        pytest.skip("without an intercept the columns far from zero are the data")
    model = core.LinearRegression(fit_intercept=fit_intercept) if alpha is None else core.Ridge(
        alpha=alpha, fit_intercept=fit_intercept)
    model.fit(X, y)
    coef, intercept = ridge_by_svd(X, y, alpha or 0.0, fit_intercept)
    expected = centred_rss(X, y, coef, intercept, fit_intercept)
    assert centred_rss(X, y, model.coef_, model.intercept_, fit_intercept) == pytest.approx(expected, rel=1e-6)
    assert relative_error(model.coef_, coef) < 1e-6


def graded_columns(n=2000, d=30, smallest=1e-5, seed=4):
    """Columns mixed so that their centred singular values fall evenly (in log) from 1
    to `smallest`, and y from all of them."""
    rng = np.random.default_rng(seed)
    Q, _ = np.linalg.qr(rng.normal(size=(d, d)))
    X = rng.normal(size=(n, d)) @ np.diag(np.logspace(0, np.log10(smallest), d)) @ Q + 3.0
    return X, X @ rng.normal(size=d) + 0.01 * rng.normal(size=n)


@pytest.mark.parametrize("alpha, fit_intercept", [(None, True), (1e-12, True), (None, False)])
def test_fits_the_normal_equations_hold_only_roughly_reach_the_accuracy_of_a_qr_solve(alpha, fit_intercept):
    # A condition of 1e5 (1e10 in the normal matrix): their answer was 1e-7 off lstsq's.
    X, y = graded_columns()
    model = core.LinearRegression(fit_intercept=fit_intercept) if alpha is None else core.Ridge(
        alpha=alpha, fit_intercept=fit_intercept)
    model.fit(X, y)
    coef, intercept = ridge_by_svd(X, y, alpha or 0.0, fit_intercept)
    assert relative_error(model.coef_, coef) < 1e-10
    assert centred_rss(X, y, model.coef_, model.intercept_, fit_intercept) == pytest.approx(
        centred_rss(X, y, coef, intercept, fit_intercept), rel=1e-9)


def wide_graded(n, d, smallest=1e-7, seed=0):
    """Fewer rows than columns, the rows' singular values falling evenly (in log) from 1
    to `smallest`, at 1.0 from zero; y not in their span but for all of them."""
    rng = np.random.default_rng(seed)
    U, _ = np.linalg.qr(rng.normal(size=(n, n)))
    V, _ = np.linalg.qr(rng.normal(size=(d, n)))
    return U @ np.diag(np.logspace(0, np.log10(smallest), n)) @ V.T + 1.0, rng.normal(size=n)


@pytest.mark.parametrize("n, d, smallest", [(200, 1000, 1e-7), (300, 600, 1e-7), (100, 101, 3e-8)])
@pytest.mark.parametrize("alpha, fit_intercept", [(None, True), (0.0, True), (None, False), (1e-9, True)])
def test_wide_fits_on_nearly_dependent_rows_give_the_answer_of_an_svd_solve(n, d, smallest, alpha, fit_intercept):
    # The rows' products were cut at rounding level of the squared singular values:
    # down to 1e-7 of the largest the coefficients came out 0.2-1 % off lstsq's.
    X, y = wide_graded(n, d, smallest)
    model = core.LinearRegression(fit_intercept=fit_intercept) if alpha is None else core.Ridge(
        alpha=alpha, fit_intercept=fit_intercept)
    model.fit(X, y)
    coef, intercept = ridge_by_svd(X, y, alpha or 0.0, fit_intercept)
    assert relative_error(model.coef_, coef) < 1e-6
    assert model.intercept_ == pytest.approx(intercept, rel=1e-6, abs=1e-6 * abs(y).max())


@pytest.mark.parametrize("offset", [1e6, 5.6e6])
def test_wide_fits_do_not_depend_on_where_the_columns_lie(offset):
    # Singular values from 100 down to 0.1: the fit at the offset is the fit at zero,
    # to the rounding of the columns there.
    rng = np.random.default_rng(0)
    U, _ = np.linalg.qr(rng.normal(size=(60, 60)))
    V, _ = np.linalg.qr(rng.normal(size=(300, 60)))
    X = U @ np.diag(np.logspace(0, -3, 60)) @ V.T * 100
    y = rng.normal(size=60)
    coef, intercept = ridge_by_svd(X, y, 0.0)
    model = core.LinearRegression()
    model.fit(X + offset, y)
    assert relative_error(model.coef_, coef) < 1e-6
    assert model.intercept_ - intercept == pytest.approx(-offset * coef.sum(), rel=1e-6)


def t_learner_cate(X, y):
    treated = np.arange(len(y)) % 2 == 1
    model = core.TLearner()
    model.fit(X, treated.astype(float), y + treated * (1.0 + (X[:, 0] - X[:, 0].mean())))
    return model.predict_cate(X)


def t_learner_reference(X, y):
    treated = np.arange(len(y)) % 2 == 1
    y = y + treated * (1.0 + (X[:, 0] - X[:, 0].mean()))
    mean_x = X.mean(axis=0)
    (c_coef, c_int), (t_coef, t_int) = (ridge_by_svd(X[group], y[group], 0.0) for group in (~treated, treated))
    # Each group's fit evaluated about the columns' means, as the other predictions are.
    cate = (t_int + mean_x @ t_coef) - (c_int + mean_x @ c_coef) + (X - mean_x) @ (t_coef - c_coef)
    return cate, np.abs(c_coef).sum() + np.abs(t_coef).sum()


def surrogate_mean(X, y):
    model = core.SurrogateOptimizer(alpha=1e-9)
    model.fit(X, y)
    return model.predict(X)


def imputed_column(X, y):
    missing = np.arange(len(y)) % 5 == 0  # as the reference's held rows
    filled = core.IterativeImputer(max_iter=1).fit_transform(np.c_[X, np.where(missing, np.nan, y)])
    return filled[missing, -1]


def ridge_predictions(alpha, held=None):
    """The SVD solve's predictions: fitted on the rows not `held` (a mask of y's length
    from y), predicting the held rows, or fitted on and predicting every row."""
    def reference(X, y):
        predicted = np.ones(len(y), bool) if held is None else held(y)
        fitted = ~predicted if held is not None else predicted
        coef, intercept = ridge_by_svd(X[fitted], y[fitted], alpha)
        mean_x = X[fitted].mean(axis=0)
        return intercept + mean_x @ coef + (X[predicted] - mean_x) @ coef, np.abs(coef).sum()
    return reference


# Every class that fits least squares inside, read against an SVD solve (which gives
# the expected readings and the sum of the coefficients' sizes).
META_LEAST_SQUARES = {
    "TLearner": (t_learner_cate, t_learner_reference),
    "SurrogateOptimizer": (surrogate_mean, ridge_predictions(1e-9)),
    "IterativeImputer": (imputed_column, ridge_predictions(1.0, held=lambda y: np.arange(len(y)) % 5 == 0)),
}


@hard_data
@pytest.mark.parametrize("cls", META_LEAST_SQUARES, ids=str)
def test_classes_fitting_least_squares_inside_give_the_answer_of_an_svd_solve(case, cls):
    X, y = HARD_DATA[case]()
    read, reference = META_LEAST_SQUARES[cls]
    expected, coef_sum = reference(X, y)
    # 1e-6 of y's spread, beside the rounding of the predictions' terms x w.
    slack = 1e-6 * y.std() + 8 * np.finfo(float).eps * np.abs(X).max() * coef_sum
    np.testing.assert_allclose(read(X, y), expected, rtol=0, atol=slack)


QR_RECORDS = """
import hashlib, sys, numpy as np, velmoran._core as core
sys.path.insert(0, {tests!r})
from test_linear_least_squares import graded_columns, near_collinear
digest = hashlib.sha256()
for X, y in (near_collinear(40_000, 2e-7, offset=5.6e6), graded_columns(n=40_000)):
    X[::7, 1] = np.nan
    for model in (core.LinearRegression(), core.Ridge(alpha=1e-9), core.LinearRegression(fit_intercept=False)):
        model.fit(X, y)
        digest.update(model.__getstate__())
print(digest.hexdigest())
"""


def test_fits_from_the_rows_do_not_depend_on_the_pool_size():
    # 40,000 rows: 64 blocks of the factor, combined in pairs over six levels, and of
    # the passes that refine the normal equations' answer.
    script = QR_RECORDS.format(tests=os.path.dirname(os.path.abspath(__file__)))
    assert len({output_with_pool(script, threads) for threads in (1, 3, 8)}) == 1


WIDE_RECORDS = """
import hashlib, numpy as np, velmoran._core as core
rng = np.random.default_rng(5)
X = rng.normal(size=(300, 900)); y = X[:, 0] + rng.normal(size=300)
X[::11, 4] = np.nan
U, _ = np.linalg.qr(rng.normal(size=(300, 300))); V, _ = np.linalg.qr(rng.normal(size=(900, 300)))
graded = U @ np.diag(np.logspace(0, -7, 300)) @ V.T + 1.0  # refined, or from the QR factor
ranked = rng.normal(size=(300, 40)) @ rng.normal(size=(40, 900))  # from the eigenpairs
digest = hashlib.sha256()
for data in (X, graded, ranked):
    for model in (core.LinearRegression(), core.Ridge(alpha=2.0), core.Ridge(alpha=0.0, fit_intercept=False)):
        model.fit(data, y)
        digest.update(model.__getstate__())
print(digest.hexdigest())
"""


def test_wide_fits_do_not_depend_on_the_pool_size_or_the_vector_width(monkeypatch):
    # 300 rows: several panels of the rows' products and blocks of the factorisation.
    outputs = {output_with_pool(WIDE_RECORDS, threads) for threads in (1, 3, 8)}
    monkeypatch.setenv("VELMORAN_CPU_LEVEL", "baseline")
    outputs.add(output_with_pool(WIDE_RECORDS, 3))
    assert len(outputs) == 1


# ---- a fit is all or nothing ---------------------------------------------------------------


def record(coef=None, intercept=0.0, fit_intercept=True, impute=None, alpha=None):
    """A state record; with `alpha` a Ridge record."""
    def floats(values):
        return struct.pack(f"<{len(values)}d", *values)

    out = b"\x00" if coef is None else b"\x01\x01" + struct.pack("<QQ", len(coef), len(coef)) + floats(coef)
    out += struct.pack("<d?", intercept, fit_intercept)
    if alpha is not None:
        out += struct.pack("<d", alpha)
    return out + (b"\x00" if impute is None else b"\x01" + struct.pack("<Q", len(impute)) + floats(impute))


def test_a_failed_fit_changes_nothing():
    model = core.Ridge()
    model.__setstate__(record([1.0, 2.0, 3.0], 0.5, True, [7.0, 8.0, 9.0], alpha=1.0))
    before = model.__getstate__()
    with pytest.raises(RuntimeError, match="^invalid value: alpha must be "):
        model.__setstate__(record([1.0, 2.0, 3.0], 0.5, True, [7.0, 8.0, 9.0], alpha=-1e9))
    assert model.__getstate__() == before
    X, y = data(d=3)
    with pytest.raises(ValueError):
        model.fit(X, y[:-1])
    assert model.__getstate__() == before
    assert model.predict(np.array([[NAN, NAN, NAN]])).tolist() == [0.5 + 7.0 + 16.0 + 27.0]


@models
@pytest.mark.parametrize(
    "impute, message",
    [
        (None, "Model is not fitted yet"),
        ([1.0], "Inconsistent model state"),
        ([1.0, 2.0, 3.0], "Inconsistent model state"),
    ],
)
def test_restored_records_without_matching_replacements_do_not_predict(cls, impute, message):
    model = cls()
    model.__setstate__(record([1.0, 2.0], impute=impute, alpha=None if cls is core.LinearRegression else 1.0))
    assert model.coef_.tolist() == [1.0, 2.0]
    # The four usual checks come first.
    with pytest.raises(ValueError, match="^Feature mismatch: expected 2, got 1$"):
        model.predict(np.ones((1, 1)))
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        model.predict(np.array([[INF, 1.0]]))
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.predict(np.ones((3, 2)))


# ---- persistence ------------------------------------------------------------------------------


def test_unfitted_records():
    assert core.LinearRegression().__getstate__() == bytes.fromhex("00" + "00" * 8 + "01" + "00")
    assert core.Ridge(alpha=1.0, fit_intercept=False).__getstate__() == bytes.fromhex(
        "00" + "00" * 8 + "00" + "000000000000F03F" + "00"
    )


@models
def test_fitted_records_hold_the_fields_in_order(cls):
    model = fitted(cls, d=2)
    state = model.__getstate__()
    assert len(state) == (68 if cls is core.LinearRegression else 76)
    alpha = None if cls is core.LinearRegression else 1.0
    assert impute_values(model) == pytest.approx(data(200, 2)[0].mean(axis=0), rel=1e-12)
    assert state == record(model.coef_.tolist(), model.intercept_, True, impute_values(model), alpha=alpha)


@models
def test_pickle_deepcopy_and_checkpoint_round_trips(cls, tmp_path):
    X, y = data(300, 4)
    X[::9, 0] = NAN
    model = cls(fit_intercept=False)
    model.fit(X, y)
    state = model.__getstate__()
    path = tmp_path / "model.ckpt"
    assert model.save_checkpoint(str(path)) is None
    assert path.read_bytes() == state
    loaded = cls.load_checkpoint(str(path))
    copies = [pickle.loads(pickle.dumps(model)), copy.deepcopy(model), copy.copy(model), loaded]
    for other in copies:
        assert type(other) is cls and other is not model
        assert other.__getstate__() == state
        np.testing.assert_array_equal(other.predict(X), model.predict(X))
    copies[0].fit(X[:, :2], y)  # independent objects
    assert model.__getstate__() == state
    for unfitted in (cls(), cls(False)):
        assert pickle.loads(pickle.dumps(unfitted)).__getstate__() == unfitted.__getstate__()


# Damage to a record, given the unfitted record `u` and a fitted one `f` with two
# coefficients; the replacements are the last field of both classes.
@models
@pytest.mark.parametrize(
    "damage, message",
    [
        (lambda u, f: u[:10], "io error: unexpected end of file"),
        (lambda u, f: b"", "io error: unexpected end of file"),
        (lambda u, f: f[:-1], "io error: unexpected end of file"),
        (lambda u, f: u[:9] + b"\x02" + u[10:], "invalid u8 while decoding bool, expected 0 or 1, found 2"),
        (lambda u, f: b"\x02" + u[1:], "tag for enum is not valid, found 2"),
        (lambda u, f: f[:-25] + b"\x03" + f[-24:], "tag for enum is not valid, found 3"),
        (lambda u, f: b"\x01\x02" + f[2:], "unknown array version: 2"),
        (lambda u, f: f[:10] + struct.pack("<Q", 3) + f[18:], "data and dimension must match in size"),
        # An inflated length fails at once, without waiting for data that is not there.
        (lambda u, f: f[:2] + struct.pack("<QQ", 2**61, 2**61) + f[18:], "io error: unexpected end of file"),
        (lambda u, f: f[:-24] + struct.pack("<Q", 2**63) + f[-16:], "io error: unexpected end of file"),
    ],
    ids=["short", "empty", "short fitted", "bool", "tag", "replacements tag", "version", "count", "coef length",
         "replacements length"],
)
def test_damaged_records_are_refused(cls, damage, message):
    alpha = None if cls is core.LinearRegression else 1.0
    state = damage(record(alpha=alpha), record([1.0, 2.0], 0.5, True, [0.0, 0.0], alpha=alpha))
    model = fitted(cls, d=2)
    before = model.__getstate__()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        model.__setstate__(state)
    assert model.__getstate__() == before


@models
def test_setstate_takes_bytes_and_ignores_what_follows(cls):
    model = fitted(cls)
    default = cls().__getstate__()
    model.__setstate__(default + b"\xff\x02")
    assert model.__getstate__() == default
    for wrong in (default.decode("latin-1"), bytearray(default), None):
        with pytest.raises(TypeError, match="state"):
            model.__setstate__(wrong)


@models
def test_checkpoint_file_errors(cls, tmp_path):
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    with pytest.raises(RuntimeError, match="^io error: failed to fill whole buffer$"):
        cls.load_checkpoint(str(empty))
    with pytest.raises(FileNotFoundError, match=r"No such file or directory \(os error 2\)"):
        cls.load_checkpoint(str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError, match=r"\(os error 2\)"):
        cls().save_checkpoint(str(tmp_path / "no" / "file"))


def test_to_onnx_writes_the_placeholder(tmp_path):
    path = tmp_path / "model.onnx"
    for model in (core.LinearRegression(), fitted(core.LinearRegression)):
        assert model.to_onnx(str(path)) is None
        assert path.read_bytes() == b"ONNX_DUMMY_BINARY_DATA"
    with pytest.raises(FileNotFoundError, match=r"\(os error 2\)"):
        core.LinearRegression().to_onnx(str(tmp_path / "no" / "model.onnx"))
