"""PCA."""
import numpy as np
import pytest

import velmoran._core as vm
from reference_rng import SeededStream


@pytest.fixture
def spread():
    """Samples whose covariance has well separated eigenvalues."""
    rng = np.random.default_rng(0)
    basis, _ = np.linalg.qr(rng.normal(size=(5, 5)))
    return rng.normal(size=(400, 5)) @ np.diag([6.0, 3.0, 2.0, 1.0, 0.5]) @ basis.T + [1, -2, 3, 0, 5]


def test_pca_matches_the_eigendecomposition_of_the_covariance(spread):
    pca = vm.PCA(n_components=3)
    Z = pca.fit_transform(spread)
    values, vectors = np.linalg.eigh(np.cov(spread.T))
    values, vectors = values[::-1], vectors[:, ::-1]
    np.testing.assert_allclose(pca.mean_, spread.mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(pca.explained_variance_, values[:3], rtol=1e-6)
    np.testing.assert_allclose(pca.explained_variance_ratio_, values[:3] / values.sum(), rtol=1e-6)
    for got, want in zip(pca.components_, vectors[:, :3].T):
        np.testing.assert_allclose(abs(got @ want), 1.0, atol=1e-6)  # up to sign
    np.testing.assert_allclose(Z, (spread - spread.mean(axis=0)) @ pca.components_.T, atol=1e-10)


def test_pca_with_all_components_round_trips(spread):
    pca = vm.PCA(n_components=5)
    pca.fit(spread)
    np.testing.assert_allclose(pca.inverse_transform(pca.transform(spread)), spread, atol=1e-8)
    np.testing.assert_allclose(pca.components_ @ pca.components_.T, np.eye(5), atol=1e-10)


def test_pca_seed_none_is_seed_zero_and_fits_repeat(spread):
    a, b, c = vm.PCA(2), vm.PCA(2, random_state=0), vm.PCA(2, random_state=0)
    for p in (a, b, c):
        p.fit(spread)
    assert np.array_equal(a.components_, b.components_) and np.array_equal(b.components_, c.components_)
    assert np.array_equal(a.explained_variance_, b.explained_variance_)


def start_block(p, k, seed):
    """The fit's start block: uniform values less 0.5, row by row, then orthonormal columns."""
    stream = SeededStream(seed)
    block = np.array([[stream.unit() - 0.5 for _ in range(k)] for _ in range(p)])
    for o in range(k):
        block[:, o] /= np.linalg.norm(block[:, o])
        for j in range(o + 1, k):
            block[:, j] -= (block[:, j] @ block[:, o]) * block[:, o]
    return block


def low_rank(n, rank, p, seed=0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, rank)) @ rng.normal(size=(rank, p)) + rng.normal(size=p)


def with_constant_and_summed_columns():
    """Two constant columns and one the sum of two others: rank 7 in 10 columns."""
    X = np.random.default_rng(1).normal(size=(300, 10)) * np.geomspace(1, 20, 10)
    X[:, [2, 6]] = 3.0
    X[:, 9] = X[:, 0] + X[:, 4]
    return X


def inside_the_start_block():
    """Rank 2 in 3 columns, spread over a plane that holds the start block's last
    column, so that column cannot start the component past the rank."""
    q = start_block(3, 3, 0)
    rng = np.random.default_rng(2)
    return np.outer(rng.normal(size=200) * 3, q[:, 2]) + np.outer(rng.normal(size=200), q[:, 0] + q[:, 1])


@pytest.mark.parametrize(
    "X, rank, k",
    [
        (low_rank(100, 5, 20), 5, 5),
        (low_rank(100, 5, 20), 5, 12),
        (low_rank(100, 5, 20), 5, 20),
        (with_constant_and_summed_columns(), 7, 10),
        (low_rank(6, 6, 10), 5, 10),  # fewer rows than columns
        (inside_the_start_block(), 2, 3),
        (np.array([[1.0, 2.0, 3.0]]), 0, 2),
        (np.tile([[4.0, -1.0, 2.5]], (6, 1)), 0, 3),
    ],
    ids=["rank 5 of 20, k=5", "k=12", "k=20", "constant and summed columns", "fewer rows", "start block in the plane",
         "one row", "constant columns"],
)
def test_pca_past_the_rank_of_the_data(X, rank, k):
    # Components past the numerical rank are orthonormal to the earlier ones with a
    # variance of 0; they used to bring earlier components back.
    pca = vm.PCA(k, random_state=0)
    Z = pca.fit_transform(X)
    W = pca.components_
    np.testing.assert_allclose(W @ W.T, np.eye(k), atol=1e-12)
    values = np.linalg.eigvalsh(np.cov(X.T)) if len(X) > 1 else np.zeros(X.shape[1])
    values = values[::-1][:rank]
    np.testing.assert_allclose(pca.explained_variance_[:rank], values, rtol=1e-6)
    assert not pca.explained_variance_[rank:].any() and not pca.explained_variance_ratio_[rank:].any()
    # The ratios sum to 1 within rounding, as they do with every component of full-rank data.
    assert pca.explained_variance_ratio_.sum() == pytest.approx(1.0 if rank else 0.0, abs=1e-15)
    # k at or past the rank reconstructs the data.
    np.testing.assert_allclose(pca.inverse_transform(Z), X, atol=1e-9)
    np.testing.assert_array_equal(pca.mean_, X.mean(axis=0))


# No component kept only the mean: every row transformed to nothing and back to the mean.
@pytest.mark.parametrize("k", [0, -1])
def test_pca_refuses_no_components(k):
    with pytest.raises(ValueError) as caught:
        vm.PCA(k)
    assert str(caught.value) == f"n_components must be at least 1, got {k}"


def test_pca_properties_are_none_before_fit():
    pca = vm.PCA()
    assert [pca.mean_, pca.components_, pca.explained_variance_, pca.explained_variance_ratio_] == [None] * 4


@pytest.mark.parametrize(
    "X, k, message",
    [
        (np.empty((0, 5)), 2, "Input array is empty"),
        (np.empty((5, 0)), 9, "Input array is empty"),
        (np.array([[1.0, np.nan, 2.0]]), 9, "Input contains NaN or infinity values"),
        (np.array([[1.0, np.inf], [0.0, 1.0]]), 1, "Input contains NaN or infinity values"),
        (np.array([[1.0, np.inf], [0.0, -np.inf]]), 5, "Input contains NaN or infinity values"),
        (np.array([[1e308, 1.0], [1e308, 0.0]]), 3, "n_components=3 must be <= n_features=2"),  # finite, sum overflows
        (np.ones((5, 3)), 4, "n_components=4 must be <= n_features=3"),
    ],
)
def test_pca_fit_errors(X, k, message):
    pca = vm.PCA(k)
    with pytest.raises(ValueError, match=f"^{message}$"):
        pca.fit(X)
    assert pca.components_ is None


@pytest.mark.huge_allocation
def test_sizes_no_buffer_holds_raise_memory_error():
    with pytest.raises(MemoryError):
        vm.DictionaryLearning(n_components=1 << 50).fit(np.ones((3, 2)))


def exact_components(X):
    """Principal directions and variances of X by numpy's SVD of the centred rows."""
    _, s, Vt = np.linalg.svd(X - X.mean(axis=0), full_matrices=False)
    return Vt, s**2 / (len(X) - 1)


def apart(values, k, gap=0.01):
    """Which of the first k eigenvalues lie at least `gap` (relative) from both neighbours."""
    padded = np.concatenate([[np.inf], values, [0.0]])
    return (padded[2:k + 2] <= (1 - gap) * padded[1:k + 1]) & (padded[1:k + 1] <= (1 - gap) * padded[:k])


def wide_factors(n, p, seed=0):
    """Far more columns than rows: 50 factors of slowly decaying weight, and noise."""
    rng = np.random.default_rng(seed)
    return (rng.normal(size=(n, 50)) * 0.95 ** np.arange(50)) @ rng.normal(size=(50, p)) + 0.5 * rng.normal(size=(n, p))


def wide_spectrum(n, p, seed=0):
    """n rows of p columns whose covariance has eigenvalues 0.85^i: every one apart from its neighbours."""
    rng = np.random.default_rng(seed)
    Z = rng.normal(size=(n, n - 1))
    U = np.linalg.qr(Z - Z.mean(axis=0))[0]  # centred, orthonormal columns
    V = np.linalg.qr(rng.normal(size=(p, n - 1)))[0]
    return (U * np.sqrt((n - 1) * 0.85 ** np.arange(n - 1))) @ V.T + rng.normal(size=p)


@pytest.mark.parametrize(
    "X, k",
    [(wide_factors(50, 2000), 10), (wide_spectrum(40, 300), 25), (np.random.default_rng(3).normal(size=(30, 400)), 29)],
    ids=["factors 50x2000", "spectrum 40x300", "noise 30x400"],
)
def test_pca_of_wide_data_gives_the_exact_components(X, k):
    # With fewer rows than columns the fit works in the space of the rows. It
    # used to iterate on the p x p covariance up to its pass limit, and stopped
    # up to 0.026 from the exact directions at 50 x 2,000.
    pca = vm.PCA(k, random_state=0)
    Z = pca.fit_transform(X)
    vectors, values = exact_components(X)
    W = pca.components_
    np.testing.assert_allclose(pca.explained_variance_, values[:k], rtol=1e-8)
    np.testing.assert_allclose(pca.explained_variance_ratio_, values[:k] / values.sum(), rtol=1e-8)
    signs = np.sign(np.sum(W * vectors[:k], axis=1))
    separated = apart(values, k)
    assert separated.sum() >= k // 2
    np.testing.assert_allclose(W[separated], signs[separated, None] * vectors[:k][separated], atol=1e-8)
    np.testing.assert_allclose(W @ W.T, np.eye(k), atol=1e-12)
    # Each component's entry of largest magnitude is positive.
    assert np.all(W[np.arange(k), np.abs(W).argmax(axis=1)] > 0)
    np.testing.assert_allclose(Z, (X - X.mean(axis=0)) @ W.T, atol=1e-9 * np.abs(Z).max())


def low_rank_spectrum(n, p, effective_rank, seed=0):
    """A bell-shaped spectrum with a fat tail, as scikit-learn's make_low_rank_matrix: neighbouring
    eigenvalues past the effective rank lie a fraction of a percent apart."""
    rng = np.random.default_rng(seed)
    k = min(n, p)
    u = np.linalg.qr(rng.normal(size=(n, k)))[0]
    v = np.linalg.qr(rng.normal(size=(p, k)))[0]
    i = np.arange(k) / effective_rank
    return (u * (0.5 * np.exp(-(i**2)) + 0.5 * np.exp(-0.1 * i))) @ v.T


@pytest.mark.parametrize("n, k", [(299, 60), (300, 60), (301, 60), (301, 300), (600, 300)])
def test_pca_with_many_components_is_exact_on_either_side_of_the_switch(n, k):
    # With at least as many rows as columns the fit was block power iteration,
    # cut at 200 passes: at 1,001 x 1,000 with 200 components, 138 of them
    # stopped below a cosine of 0.99 to the exact ones, where 999 rows gave
    # them exactly.
    X = low_rank_spectrum(n, 300, 15)
    pca = vm.PCA(k, random_state=0)
    pca.fit(X)
    vectors, values = exact_components(X)
    W = pca.components_
    np.testing.assert_allclose(pca.explained_variance_, values[:k], rtol=1e-9)
    separated = apart(values, k)
    assert separated.sum() >= 10
    signs = np.sign(np.sum(W * vectors[:k], axis=1))
    np.testing.assert_allclose(W[separated], signs[separated, None] * vectors[:k][separated], atol=1e-8)
    np.testing.assert_allclose(W @ W.T, np.eye(k), atol=1e-12)


def test_wide_pca_holds_nothing_of_columns_by_columns():
    # Two rows of 2^20 columns: the covariance alone would take 8 TB.
    X = np.zeros((2, 1 << 20))
    X[0, :3], X[1, :3] = [1.0, 2.0, 2.0], [-1.0, 0.0, 2.0]
    pca = vm.PCA(2)
    pca.fit(X)
    d = X[0] - X[1]  # the only direction: variance |d|^2 / 2
    np.testing.assert_allclose(pca.components_[0, :3], d[:3] / np.linalg.norm(d), rtol=1e-15)
    np.testing.assert_allclose(pca.explained_variance_, [d @ d / 2, 0.0], rtol=1e-15)
    assert abs(pca.components_[1] @ pca.components_[0]) < 1e-15 and np.linalg.norm(pca.components_[1]) == pytest.approx(1)


def test_a_failed_pca_fit_keeps_the_fitted_state(spread):
    pca = vm.PCA(4)
    pca.fit(spread)
    before = pca.components_, pca.mean_
    for X in (spread[:, :3], np.full((3, 5), np.nan)):
        with pytest.raises(ValueError):
            pca.fit(X)
    np.testing.assert_array_equal(pca.components_, before[0])
    np.testing.assert_array_equal(pca.mean_, before[1])


def test_pca_transform_errors(spread):
    pca = vm.PCA(2)
    for call in (pca.transform, pca.inverse_transform):
        with pytest.raises(ValueError, match="^PCA is not fitted yet$"):
            call(np.array([[np.nan, 1.0]]))
    pca.fit(spread[:, :3])
    with pytest.raises(ValueError, match=r"^Feature mismatch: expected 3, got 2$"):
        pca.transform(np.ones((4, 2)))
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        pca.transform(np.array([[1.0, np.nan]]))
    with pytest.raises(ValueError, match="^Expected 2 components, got 3$"):
        pca.inverse_transform(np.ones((4, 3)))
    assert pca.transform(np.empty((0, 3))).shape == (0, 2)


def test_pca_reads_strided_inputs(spread):
    pca = vm.PCA(2)
    pca.fit(spread)
    view = np.asfortranarray(spread)[::-3]
    np.testing.assert_array_equal(pca.transform(view), pca.transform(np.ascontiguousarray(view)))
    Z = pca.transform(spread)[::2, ::-1][:, ::-1]
    np.testing.assert_array_equal(pca.inverse_transform(Z), pca.inverse_transform(np.ascontiguousarray(Z)))


def standardised_wine_like(seed=0):
    """178 rows of 13 correlated columns, each of mean 0 and variance 1."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(178, 5)) @ rng.normal(size=(5, 13)) + 0.8 * rng.normal(size=(178, 13))
    return (X - X.mean(axis=0)) / X.std(axis=0)


@pytest.mark.parametrize("scale", [1e-3, 1e-4, 1e-6])
def test_pca_of_data_in_small_units_iterates_as_far_as_in_unit_scale(scale):
    # The stop test used to be a fixed 1e-6 on the eigenvalues: at x1e-4 the
    # iteration stopped before the ratios were even in decreasing order.
    X = standardised_wine_like()
    unit, small = vm.PCA(3, random_state=0), vm.PCA(3, random_state=0)
    unit.fit(X)
    small.fit(X * scale)
    np.testing.assert_allclose(small.explained_variance_ratio_, unit.explained_variance_ratio_, rtol=1e-9)
    np.testing.assert_allclose(small.explained_variance_ / scale**2, unit.explained_variance_, rtol=1e-9)
    np.testing.assert_allclose(np.abs(small.components_ @ unit.components_.T), np.eye(3), atol=1e-6)
    assert np.all(np.diff(small.explained_variance_) < 0)


def loud_column(scale, n=300, p=8, seed=0):
    """One column 1,000 times the others, which share eigenvalues 0.9^i in a rotated basis."""
    rng = np.random.default_rng(seed)
    Z = rng.normal(size=(n, p))
    Q = np.linalg.qr(Z - Z.mean(axis=0))[0]  # centred, orthonormal columns
    R = np.linalg.qr(rng.normal(size=(p - 1, p - 1)))[0]
    quiet = Q[:, 1:] * np.sqrt(0.9 ** np.arange(p - 1)) @ R.T
    return (np.column_stack([1000 * Q[:, 0], quiet]) * np.sqrt(n - 1) + rng.normal(size=p)) * scale


@pytest.mark.parametrize("scale", [1e-6, 1e-3, 1.0, 1e3])
def test_pca_components_far_below_the_mean_variance_converge(scale):
    # The stop test was on the changes of all eigenvalues against the mean
    # column variance: at x1e-3 the three quiet components stopped at cosines
    # of 0.40 to 0.82 to the exact ones, their variances 19 % off.
    X = loud_column(scale)
    pca = vm.PCA(4, random_state=0)
    pca.fit(X)
    vectors, values = exact_components(X)
    assert np.all(np.abs(np.sum(pca.components_ * vectors[:4], axis=1)) >= 0.9999)
    np.testing.assert_allclose(pca.explained_variance_, values[:4], rtol=1e-4)
