"""PLSRegression and CCA."""
import numpy as np
import pytest

import velmoran._core as vm
from pool_runs import output_with_pool

MODELS = [vm.PLSRegression, vm.CCA]


@pytest.fixture
def regression():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(120, 4)) * [1.0, 2.0, 0.5, 3.0] + [5.0, -1.0, 0.0, 2.0]
    Y = X @ rng.normal(size=(4, 3)) + 0.3 * rng.normal(size=(120, 3)) + [1.0, 2.0, -3.0]
    return X, Y


def least_squares(X, Y):
    design = np.hstack([X, np.ones((len(X), 1))])
    return design @ np.linalg.lstsq(design, Y, rcond=None)[0]


def test_pls_predicts_the_least_squares_fit(regression):
    X, Y = regression
    pls = vm.PLSRegression()
    pls.fit(X, Y)
    np.testing.assert_allclose(pls.predict(X), least_squares(X, Y), atol=1e-6)
    # Rows at the training means predict the target means.
    np.testing.assert_allclose(pls.predict(np.tile(X.mean(axis=0), (2, 1))), np.tile(Y.mean(axis=0), (2, 1)))


def test_pls_settles_collinear_columns_without_dividing_by_zero(regression):
    X, Y = regression
    collinear = np.hstack([X, X[:, :1] * 2.0 - X[:, 1:2]])
    pls = vm.PLSRegression(n_components=1, scale=False, max_iter=1, tol=1.0, copy=False)
    pls.fit(collinear, Y[:, :1])
    prediction = pls.predict(collinear)
    assert prediction.shape == (120, 1) and np.isfinite(prediction).all()
    np.testing.assert_allclose(prediction, least_squares(X, Y[:, :1]), atol=1e-5)


def wide(n, p, seed, spectrum=None):
    """n rows of p columns, Gaussian or mixed with weights that follow `spectrum`, away from the origin."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    if spectrum is not None:
        X = (rng.normal(size=(n, n)) * spectrum[:, None]) @ X
    return X + rng.normal(size=p) * 3.0, rng.normal(size=(n, 2))


def min_norm_least_squares(X, Y):
    # Centred twice, so that the rounding of the first centring leaves no direction above numpy's cut.
    Xc = X - X.mean(axis=0)
    Xc -= Xc.mean(axis=0)
    return np.linalg.lstsq(Xc, Y - Y.mean(axis=0), rcond=None)[0]


def coefficients(model, X):
    means = X.mean(axis=0)
    return model.predict(means + np.eye(X.shape[1])) - model.predict(means[None, :])


def duplicated_rows(scale):
    X, Y = wide(20, 150, 3)
    X[10:] = X[:10]  # rank 9 once centred
    return X * scale, Y


WIDE = {
    "gaussian": wide(20, 150, 1),
    "condition 1e6": wide(30, 150, 2, np.logspace(0, -6, 30)),
    # Eigenvalues of the Gram matrix at rounding level lie above the fixed cut of 1e-12.
    "duplicated rows at 1e7": duplicated_rows(1e7),
    "two rows": wide(2, 5, 4),
}


@pytest.mark.parametrize("case", WIDE)
def test_pls_on_wide_data_is_the_minimum_norm_least_squares_fit(case):
    X, Y = WIDE[case]
    pls = vm.PLSRegression()
    pls.fit(X, Y)
    expected = min_norm_least_squares(X, Y)
    np.testing.assert_allclose(coefficients(pls, X), expected, rtol=0, atol=1e-8 * np.abs(expected).max())
    np.testing.assert_allclose(pls.predict(X.mean(axis=0)[None, :]), Y.mean(axis=0)[None, :], atol=1e-12)


def tall(kind, n=500, p=20, seed=0):
    """n training rows of p columns in units of 10, and 100 held-out rows made the same way; the columns are
    independent or tied as `kind` says, as in ordinary tables."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n + 100, p)) * 10.0 + rng.normal(size=p) * 30.0
    if kind == "constant column":
        X[:, 3] = 50.0
    elif kind == "one-hot block":
        X[:, 4:9] = np.eye(5)[rng.integers(0, 5, size=n + 100)]
    elif kind == "wide one-hot block":
        X[:, 10 : p - 10] = np.eye(p - 20)[rng.integers(0, p - 20, size=n + 100)]
    elif kind == "duplicated columns":
        X[:, [5, 11]] = X[:, [2, 7]]
    elif kind == "total beside its parts":
        X[:, 0] = X[:, 1:6].sum(axis=1)
    elif kind == "rank 10":
        X = (rng.normal(size=(n + 100, 10)) @ rng.normal(size=(10, p)) + rng.normal(size=p)) * 10.0
    Y = X @ rng.normal(size=(p, 2)) + rng.normal(size=(n + 100, 2)) + [4.0, -7.0]
    return X[:n], Y[:n], X[n:], Y[n:]


TALL = {
    "full rank": tall("full rank"),
    "constant column": tall("constant column"),
    "one-hot block": tall("one-hot block"),
    "300 x 150, a 130-column one-hot block": tall("wide one-hot block", n=300, p=150, seed=3),
    "duplicated columns": tall("duplicated columns"),
    "total beside its parts": tall("total beside its parts"),
    "rank 10": tall("rank 10"),
    "60 x 60": tall("full rank", n=60, p=60, seed=1),
    "60 x 60 rank 10": tall("rank 10", n=60, p=60, seed=2),
}


@pytest.mark.parametrize("case", TALL)
def test_pls_on_tall_data_is_the_minimum_norm_least_squares_fit(case):
    # With at least as many rows as columns the pseudo-inverse came from p power
    # iterations with an absolute cut: a constant column gave a held-out R^2 of
    # -4e29, 60 x 60 predictions of 1e16, and full-rank data were 0.5 % off.
    X, Y, X_test, Y_test = TALL[case]
    pls = vm.PLSRegression()
    pls.fit(X, Y)
    expected = min_norm_least_squares(X, Y)
    np.testing.assert_allclose(coefficients(pls, X), expected, rtol=0, atol=1e-8 * np.abs(expected).max())
    centred = X_test - X.mean(axis=0)
    wanted = centred @ expected
    np.testing.assert_allclose(pls.predict(X_test) - Y.mean(axis=0), wanted, rtol=0, atol=1e-8 * np.abs(wanted).max())


def test_pls_on_wide_data_below_the_cut_predicts_the_means():
    X, Y = wide(20, 150, 5)
    for x in (X[:1], X * 1e-8):  # one row; every squared singular value below 1e-12
        pls = vm.PLSRegression()
        pls.fit(x, Y[: len(x)])
        assert not coefficients(pls, x).any()


def test_pls_on_wide_data_refuses_overflowing_products():
    X, Y = wide(20, 150, 6)
    pls = vm.PLSRegression()
    pls.fit(X, Y)
    before = pls.predict(X)
    with pytest.raises(ValueError, match="Input values overflow: the fitted coefficients are not finite"):
        pls.fit(X * 1e200, Y)
    np.testing.assert_array_equal(pls.predict(X), before)


WIDE_FIT = """
import hashlib, numpy as np, velmoran._core as vm
rng = np.random.default_rng(7)
X, Y = rng.normal(size=(30, 5000)), rng.normal(size=(30, 1))
pls = vm.PLSRegression()
pls.fit(X, Y)
print(hashlib.sha256(pls.predict(np.eye(5000)).tobytes()).hexdigest())
"""


def test_pls_on_wide_data_does_not_depend_on_the_pool_size():
    assert len({output_with_pool(WIDE_FIT, threads) for threads in (1, 3, 8)}) == 1


def test_cca_recovers_perfectly_correlated_data():
    rng = np.random.default_rng(1)
    latent = rng.normal(size=(200, 1))
    X = np.hstack([latent, rng.normal(size=(200, 2)) * 1e-3])
    Y = np.hstack([2.0 * latent + 7.0, -latent])
    cca = vm.CCA(n_components=1)
    cca.fit(X, Y)
    # One pair: x's first axis maps onto the direction (2, -1) of Y.
    coefficients = cca.predict(np.eye(3))
    np.testing.assert_allclose(coefficients[0], [2.0, -1.0] / np.sqrt(5.0), atol=1e-4)
    np.testing.assert_allclose(coefficients[1:], 0.0, atol=1e-3)


def test_cca_cuts_and_zero_components(regression):
    X, Y = regression
    # No pairs predicted zeros for every row.
    with pytest.raises(ValueError, match="^n_components must be at least 1, got 0$"):
        vm.CCA(n_components=0)
    vm.PLSRegression(n_components=0)  # stored only
    flat = vm.CCA()
    flat.fit(X, np.ones((120, 2)))  # zero cross-covariance
    assert not flat.predict(X).any()
    wide = vm.CCA(n_components=10)
    wide.fit(X, Y[:, :2])
    # With every pair, the coefficients are the orthogonal factor of the cross-covariance.
    C = (X - X.mean(axis=0)).T @ (Y[:, :2] - Y[:, :2].mean(axis=0))
    u, _, vt = np.linalg.svd(C, full_matrices=False)
    np.testing.assert_allclose(wide.predict(np.eye(4)), u @ vt, atol=1e-6)


@pytest.mark.parametrize("cls", MODELS)
def test_no_rows_predict_no_rows(cls, regression):
    X, Y = regression
    model = cls()
    model.fit(X, Y)
    assert model.predict(X[:0]).shape == (0, 3)


@pytest.mark.parametrize("cls", MODELS)
def test_strided_inputs_fit_like_contiguous_ones(cls, regression):
    X, Y = regression
    a, b = cls(), cls()
    a.fit(np.asfortranarray(X)[::-1], Y[::-1])
    b.fit(X, Y)
    np.testing.assert_allclose(a.predict(X[::3, :]), b.predict(np.ascontiguousarray(X[::3])), atol=1e-6)
