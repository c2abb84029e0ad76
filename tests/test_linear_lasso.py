"""Lasso: constructor, coordinate descent, checks, missing values and its record."""
import struct

import numpy as np
import pytest

import velmoran._core as core
from pool_runs import output_with_pool

NAN, INF = np.nan, np.inf
COLUMN = np.array([[1.0], [2.0], [3.0]])
ONE_TWO_THREE = np.array([1.0, 2.0, 3.0])


def sparse_data(n=400, d=30, informative=5, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, d))
    w = np.zeros(d)
    w[:informative] = rng.choice([-1.0, 1.0], informative) * rng.uniform(1.0, 3.0, informative)
    return X, X @ w + 1.5 + 0.1 * rng.normal(size=n)


def fitted(**kwargs):
    model = core.Lasso(**kwargs)
    model.fit(*sparse_data())
    return model


def record(coef=None, intercept=0.0, fit_intercept=True, alpha=1.0, max_iter=1000, tol=1e-4, impute=None):
    def floats(values):
        return struct.pack(f"<{len(values)}d", *values)

    out = b"\x00" if coef is None else b"\x01\x01" + struct.pack("<QQ", len(coef), len(coef)) + floats(coef)
    out += struct.pack("<d?dQd", intercept, fit_intercept, alpha, max_iter, tol)
    return out + (b"\x00" if impute is None else b"\x01" + struct.pack("<Q", len(impute)) + floats(impute))


# ---- the class -------------------------------------------------------------------------------


def test_surface():
    assert core.Lasso.__text_signature__ == "(alpha=1.0, fit_intercept=True, max_iter=1000, tol=1e-4)"
    public = {name for name in dir(core.Lasso) if not name.startswith("_")}
    assert public == {"fit", "predict", "coef_", "intercept_", "save_checkpoint", "load_checkpoint"}
    model = core.Lasso()
    assert model.coef_ is None and model.intercept_ == 0.0


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"fit_intercept": 1}, TypeError),
        ({"alpha": "1"}, TypeError),
        ({"tol": None}, TypeError),
        ({"max_iter": 1.0}, TypeError),
        ({"max_iter": 2**64}, OverflowError),
        ({"max_iter": -1}, ValueError),
        ({"max_iter": 0}, ValueError),
        ({"alpha": -0.5}, ValueError),
        ({"alpha": NAN}, ValueError),
        ({"tol": -3}, ValueError),
        ({"tol": NAN}, ValueError),
        ({"tol": INF}, ValueError),
    ],
)
def test_constructor_refuses(kwargs, error):
    with pytest.raises(error):
        core.Lasso(**kwargs)


def test_settings_are_kept_unchanged_in_the_record():
    model = core.Lasso(np.float32(0.5), np.bool_(False), 2**64 - 1, tol=np.int64(3))
    assert model.__getstate__() == record(fit_intercept=False, alpha=0.5, max_iter=2**64 - 1, tol=3.0)


# ---- coordinate descent ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, X, y, coef, intercept",
    [
        # Centred column [-1, 0, 1], s = 2, λ = 0.3: one sweep to 0.85, a second that changes nothing.
        ({"alpha": 0.1}, COLUMN, ONE_TWO_THREE, [0.85], 0.3),
        # λ = 3 exceeds ρ = 2.
        ({}, COLUMN, ONE_TWO_THREE, [0.0], 2.0),
        ({"alpha": 0.0}, COLUMN, ONE_TWO_THREE, [1.0], 0.0),
        # Without centring: s = 14, ρ = 14, λ = 0.3.
        ({"alpha": 0.1, "fit_intercept": False}, COLUMN, ONE_TWO_THREE, [13.7 / 14], 0.0),
        # One row centres to zeros: every s is 0.
        ({"alpha": 0.0}, np.array([[4.0, -2.0]]), np.array([7.0]), [0.0, 0.0], 7.0),
        # A constant column centres to exact zeros and keeps coefficient 0.
        ({"alpha": 0.0}, np.c_[np.ones(3), COLUMN], ONE_TWO_THREE, [0.0, 1.0], 0.0),
    ],
)
def test_exact_small_fits(kwargs, X, y, coef, intercept):
    model = core.Lasso(**kwargs)
    assert model.fit(X, y) is None
    np.testing.assert_allclose(model.coef_, coef, rtol=1e-14, atol=1e-15)
    assert model.intercept_ == pytest.approx(intercept, abs=1e-14)


def test_the_solution_is_sparse_and_optimal():
    X, y = sparse_data()
    alpha = 0.05
    model = core.Lasso(alpha=alpha, tol=1e-12)
    model.fit(X, y)
    w = model.coef_
    assert np.flatnonzero(w).tolist() == [0, 1, 2, 3, 4]
    # The optimality conditions of ½‖y_c − X_c·w‖² + λ‖w‖₁ with λ = alpha·n.
    Xc, yc = X - X.mean(axis=0), y - y.mean()
    gradient = Xc.T @ (yc - Xc @ w)
    lam = alpha * len(y)
    active = w != 0
    np.testing.assert_allclose(gradient[active], lam * np.sign(w[active]), rtol=1e-9)
    assert np.all(np.abs(gradient[~active]) <= lam)
    assert model.intercept_ == pytest.approx(y.mean() - X.mean(axis=0) @ w, rel=1e-12)


def test_alpha_zero_is_least_squares_and_a_large_alpha_zeroes_everything():
    X, y = sparse_data()
    plain = core.LinearRegression()
    plain.fit(X, y)
    zero = core.Lasso(alpha=0.0, tol=1e-13, max_iter=100_000)
    zero.fit(X, y)
    np.testing.assert_allclose(zero.coef_, plain.coef_, rtol=1e-8, atol=1e-10)
    large = core.Lasso(alpha=1e6)
    large.fit(X, y)
    assert not large.coef_.any() and large.intercept_ == pytest.approx(y.mean(), rel=1e-14)


def test_sweeps_stop_at_the_tolerance_or_max_iter():
    X, y = sparse_data()
    states = {}
    for name, kwargs in {"one": {"max_iter": 1}, "huge tol": {"tol": 1e300}, "two": {"max_iter": 2},
                         "tol 0": {"tol": 0.0, "max_iter": 2}}.items():
        model = core.Lasso(alpha=0.01, **kwargs)
        model.fit(X, y)
        states[name] = (model.coef_.tolist(), model.intercept_)
    assert states["one"] == states["huge tol"]  # the first sweep's change is below 1e300
    assert states["two"] == states["tol 0"] != states["one"]


def test_each_fit_starts_from_zero():
    X, y = sparse_data()
    model, fresh = fitted(alpha=0.01, max_iter=1), core.Lasso(alpha=0.01, max_iter=1)
    model.fit(X, y)
    fresh.fit(X, y)
    assert model.__getstate__() == fresh.__getstate__()


# ---- checks -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "X, y, message",
    [
        (np.empty((0, 3)), np.empty(0), "Input array is empty"),
        (np.empty((4, 0)), np.ones(4), "Input array is empty"),
        (np.ones((5, 2)), np.ones(4), "Sample count mismatch: X has 5 rows, y has 4 elements"),
        (np.array([[INF, NAN], [1.0, 2.0]]), np.array([NAN, 1.0]), "Input contains infinity values"),
        (np.ones((2, 1)), np.array([1.0, -INF]), "Input contains NaN or infinity values"),
        (np.array([[NAN], [1.0]]), np.array([NAN, 1.0]), "Input contains NaN or infinity values"),
    ],
)
def test_fit_checks_in_order_change_nothing(X, y, message):
    model = fitted()
    before = model.__getstate__()
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(X, y)
    assert model.__getstate__() == before


@pytest.mark.parametrize("value", [INF, NAN])
def test_the_last_element_of_a_large_x_is_seen(value):
    X, y = sparse_data(5000, 7)
    X[-1, -1] = value
    model = core.Lasso(alpha=0.01)
    if value == INF:
        with pytest.raises(ValueError, match="^Input contains infinity values$"):
            model.fit(X, y)
        return
    model.fit(X, y)
    X[-1, -1] = np.nanmean(X[:, -1])
    same = core.Lasso(alpha=0.01)
    same.fit(X, y)
    assert same.coef_.tolist() == model.coef_.tolist()


def test_predict_checks_in_order():
    with pytest.raises(ValueError, match="^Model is not fitted yet$"):
        core.Lasso().predict(np.full((1, 5), INF))
    model = fitted()
    with pytest.raises(ValueError, match="^Feature mismatch: expected 30, got 3$"):
        model.predict(np.full((0, 3), INF))
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        model.predict(np.full((1, 30), -INF))
    assert model.predict(np.empty((0, 30))).shape == (0,)


@pytest.mark.parametrize(
    "impute, message",
    [(None, "Model is not fitted yet"), ([1.0], "Inconsistent model state"), ([1.0] * 3, "Inconsistent model state")],
)
def test_restored_records_without_matching_replacements_do_not_predict(impute, message):
    model = core.Lasso()
    model.__setstate__(record([1.0, 2.0], impute=impute))
    with pytest.raises(ValueError, match="^Feature mismatch: expected 2, got 1$"):
        model.predict(np.ones((1, 1)))
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        model.predict(np.array([[INF, 1.0]]))
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.predict(np.array([[NAN, 1.0], [1.0, 1.0]]))


# ---- missing values ----------------------------------------------------------------------------


def test_nan_is_replaced_by_column_means_at_fit_and_by_the_stored_values_at_predict():
    X = np.array([[1.0, NAN], [3.0, 4.0], [NAN, 8.0], [2.0, 2.0]])
    y = np.array([1.0, 2.0, 4.0, 3.0])
    model = core.Lasso(alpha=0.01)
    model.fit(X, y)
    assert model.__getstate__()[-16:] == struct.pack("<2d", 2.0, 14 / 3)
    same = core.Lasso(alpha=0.01)
    same.fit(np.where(np.isnan(X), [2.0, 14 / 3], X), y)
    assert (same.coef_.tolist(), same.intercept_) == (model.coef_.tolist(), model.intercept_)
    w = model.coef_
    assert model.predict(np.array([[NAN, NAN]]))[0] == model.intercept_ + 2.0 * w[0] + (14 / 3) * w[1]
    # Without NaN at fit the replacements are the column means all the same.
    clean = fitted()
    mean = struct.unpack("<30d", clean.__getstate__()[-240:])[3]
    assert mean == pytest.approx(sparse_data()[0][:, 3].mean(), rel=1e-12) and mean != 0.0
    row = np.ones((1, 30))
    expected = clean.predict(row)
    row[0, 3] = NAN
    row2 = np.ones((1, 30))
    row2[0, 3] = mean
    assert clean.predict(row)[0] == clean.predict(row2)[0] != expected[0]


# ---- the record ------------------------------------------------------------------------------


def test_records_hold_the_fields_in_order():
    assert core.Lasso().__getstate__() == bytes.fromhex(
        "00" + "00" * 8 + "01" + "000000000000F03F" + "E803000000000000" + "2D431CEBE2361A3F" + "00"
    )
    model = core.Lasso(alpha=0.1, max_iter=7, tol=0.5)
    model.fit(np.c_[COLUMN, COLUMN ** 2, -COLUMN], ONE_TWO_THREE)
    state = model.__getstate__()
    assert len(state) == 108
    assert state == record(model.coef_.tolist(), model.intercept_, True, 0.1, 7, 0.5, [2.0, 14 / 3, -2.0])


REPRODUCE = """
import hashlib, numpy as np, velmoran._core as core
rng = np.random.default_rng(3)
X = rng.normal(size=(3000, 40)); X[::11, 5] = np.nan; y = X[:, 0] - 2 * X[:, 1] + rng.normal(size=3000)
model = core.Lasso(alpha=0.001)
model.fit(X, y)
print(hashlib.sha256(model.__getstate__() + model.predict(X).tobytes()).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size():
    assert len({output_with_pool(REPRODUCE, threads) for threads in (1, 3, 8)}) == 1
