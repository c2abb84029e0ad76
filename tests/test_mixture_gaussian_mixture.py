"""GaussianMixture: expectation-maximisation on full covariances, seeding, predictions and errors."""

import numpy as np
import pytest

import velmoran._core as core

LN_2PI = 1.8378770664093453


def groups(n_per_group=150, seed=0):
    rng = np.random.default_rng(seed)
    # Far apart, so that the unseeded squared-distance seeding puts one mean in each
    # group but for odds of about one in a hundred thousand.
    centres = np.array([[0.0, 0.0, 0.0], [1200.0, 0.0, -400.0], [0.0, 1400.0, 600.0]])
    scales = [0.5, 1.0, 1.5]
    X = np.vstack([c + s * rng.normal(size=(n_per_group, 3)) for c, s in zip(centres, scales)])
    truth = np.repeat(np.arange(3), n_per_group)
    order = rng.permutation(len(X))
    return X[order], truth[order]


def test_separated_groups_are_recovered():
    X, truth = groups()
    gm = core.GaussianMixture(n_components=3)
    assert gm.fit(X) is None
    labels = gm.predict(X)
    assert labels.dtype == np.uint64 and labels.shape == (len(X),)
    # Each generating group maps to one component and no two groups share one.
    mapping = {g: set(labels[truth == g]) for g in range(3)}
    assert all(len(m) == 1 for m in mapping.values())
    assert len(set().union(*mapping.values())) == 3
    proba = gm.predict_proba(X)
    assert proba.shape == (len(X), 3)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=0, atol=1e-12)
    np.testing.assert_array_equal(proba.argmax(axis=1), labels)


def one_em_step(X, means):
    """The weights, means and covariances after one iteration from the seeded means,
    equal weights and identity covariances."""
    d = X.shape[1]
    l = np.stack([log_density(X, m, np.eye(d)) for m in means], axis=1)
    R = np.exp(l - l.max(axis=1, keepdims=True))
    R /= R.sum(axis=1, keepdims=True)
    N = R.sum(axis=0)
    fitted = []
    for c, mean in enumerate(np.asarray(means, dtype=float)):
        if N[c] < 1e-12:  # too little responsibility to move
            fitted.append((mean, np.eye(d)))
            continue
        mean = (R[:, c, None] * X).sum(axis=0) / N[c]
        r = np.where(R[:, c] >= 1e-12, R[:, c], 0.0)
        diff = X - mean
        fitted.append((mean, (diff * r[:, None]).T @ diff / N[c] + 1e-6 * np.eye(d)))
    return N / N.sum(), fitted


def posterior(Q, weights, fitted):
    a = np.stack([log_density(Q, mean, cov) + np.log(w) for w, (mean, cov) in zip(weights, fitted)], axis=1)
    p = np.exp(a - a.max(axis=1, keepdims=True))
    return p / p.sum(axis=1, keepdims=True)


def test_one_iteration_starts_from_both_distinct_points():
    # Two distinct points: the first mean is one of them and seeding must pick the other.
    X = np.array([[0.0, 0.0]] * 5 + [[3.0, 1.0]] * 5)
    gm = core.GaussianMixture(n_components=2, max_iter=1)
    gm.fit(X)
    # Across the line through both points the covariances hold only the 1e-6 added to
    # their diagonals, giving probabilities of 0 and 1; along it they do not.
    queries = np.array([[0.5, 0.2], [2.0, 2.0], [-1.0, 4.0], [1.5, 0.5], [1.2, 0.4], [1.8, 0.6]])
    got = gm.predict_proba(queries)
    candidates = [posterior(queries, *one_em_step(X, X[order])) for order in ([0, 5], [5, 0])]
    assert any(np.allclose(got, c, rtol=1e-9, atol=1e-12) for c in candidates)


def test_equal_rows_leave_the_later_means_at_zero():
    # Far from the zero means, the rows give them less than 1e-12 of responsibility,
    # so one iteration leaves them, and their identity covariances, where seeding stopped.
    x = np.array([10.0, 20.0])
    X = np.tile(x, (6, 1))
    gm = core.GaussianMixture(n_components=3, max_iter=1)
    gm.fit(X)
    queries = np.array([[10.0, 20.0], [0.0, 0.0], [0.3, 0.9]])
    expected = posterior(queries, *one_em_step(X, [x, [0, 0], [0, 0]]))
    np.testing.assert_allclose(gm.predict_proba(queries), expected, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(expected, [[1, 0, 0], [0, 0.5, 0.5], [0, 0.5, 0.5]], atol=1e-12)
    # Ties between the zero means keep the lowest index.
    np.testing.assert_array_equal(gm.predict(queries), [0, 1, 1])
    # EM on the same rows runs to a usable model.
    gm = core.GaussianMixture(n_components=3)
    gm.fit(X)
    np.testing.assert_allclose(gm.predict_proba(X).sum(axis=1), 1.0)


def test_one_component():
    X, _ = groups(50)
    gm = core.GaussianMixture()
    gm.fit(X)
    np.testing.assert_array_equal(gm.predict(X), np.zeros(len(X), dtype=np.uint64))
    np.testing.assert_array_equal(gm.predict_proba(X), np.ones((len(X), 1)))


def adjusted_rand_index(truth, labels):
    table = np.zeros((truth.max() + 1, labels.max() + 1))
    np.add.at(table, (truth, labels), 1)
    pairs = lambda v: (v * (v - 1) / 2).sum()
    index, rows, cols = pairs(table), pairs(table.sum(axis=1)), pairs(table.sum(axis=0))
    expected = rows * cols / pairs(np.array([len(truth)]))
    return (index - expected) / ((rows + cols) / 2 - expected)


def unequal_groups():
    """2,000 and 200 rows of unit spread five apart: without the mixing weights in the
    posterior the small group's component swallows the near edge of the large one."""
    rng = np.random.default_rng(0)
    X = np.vstack([rng.normal(size=(2000, 2)), rng.normal(size=(200, 2)) + [5.0, 0.0]])
    return X, np.repeat([0, 1], [2000, 200])


def test_unequal_groups_are_recovered_and_predict_follows_the_posterior():
    X, truth = unequal_groups()
    gm = core.GaussianMixture(n_components=2)
    for _ in range(3):  # every unseeded start
        gm.fit(X)
        labels = gm.predict(X).astype(np.int64)
        assert adjusted_rand_index(truth, labels) > 0.95
        np.testing.assert_array_equal(labels, gm.predict_proba(X).argmax(axis=1))


def log_density(X, mean, cov):
    d = X.shape[1]
    diff = X - mean
    quad = np.einsum("ij,ij->i", diff, np.linalg.solve(cov, diff.T).T)
    return -0.5 * (d * LN_2PI + np.log(abs(np.linalg.det(cov))) + quad)


def far_apart_groups():
    rng = np.random.default_rng(7)
    A = rng.normal(size=(80, 2)) @ np.array([[1.0, 0.4], [0.0, 0.7]])
    B = rng.normal(size=(60, 2)) + [800.0, -600.0]
    return np.vstack([A, B])


def overlapping_unequal_groups():
    rng = np.random.default_rng(3)
    return np.vstack([rng.normal(size=(300, 2)), 0.5 * rng.normal(size=(30, 2)) + [2.5, 0.0]])


@pytest.mark.parametrize("X", [far_apart_groups(), overlapping_unequal_groups()], ids=["far apart", "overlapping"])
def test_predict_proba_matches_a_numpy_posterior_after_em(X):
    # After EM each component's weight, mean and covariance are the M-step of the
    # responsibilities the model reports (the weighted posterior), which NumPy
    # recomputes; on overlapping groups of unequal size the weights matter.
    # tol=0 never stops early: the parameters still move when the log-likelihood no longer does.
    gm = core.GaussianMixture(n_components=2, max_iter=2000, tol=0.0)
    gm.fit(X)
    R = gm.predict_proba(X)
    # At a fixed point the parameters are those of the responsibilities' M-step.
    weights = R.sum(axis=0) / R.sum()
    a = []
    for c in range(2):
        r = R[:, c]
        mean = (r[:, None] * X).sum(axis=0) / r.sum()
        diff = X - mean
        cov = (diff * r[:, None]).T @ diff / r.sum() + 1e-6 * np.eye(2)
        a.append(log_density(X, mean, cov) + np.log(weights[c]))
    a = np.stack(a, axis=1)
    expected = np.exp(a - a.max(axis=1, keepdims=True))
    expected /= expected.sum(axis=1, keepdims=True)
    np.testing.assert_allclose(R, expected, rtol=1e-9, atol=1e-10)


def test_any_strides_give_the_same_predictions():
    X, _ = groups(60)
    gm = core.GaussianMixture(n_components=3)
    gm.fit(X)
    wide = np.zeros((len(X), 6))
    wide[:, ::2] = X
    strided = wide[:, ::2]
    fortran = np.asfortranarray(X)
    for view in (strided, fortran, X[::-1][::-1]):
        np.testing.assert_array_equal(gm.predict(view), gm.predict(X))
        np.testing.assert_array_equal(gm.predict_proba(view), gm.predict_proba(X))


# ---- wide data ---------------------------------------------------------------------------------


def wide_groups(n_per_group, d, seed=0):
    # Tight groups far apart: the unseeded seeding puts the second mean in the other
    # group but for odds of about one in a million.
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=2.0, size=(2, d))
    rows = [c + rng.normal(scale=0.003, size=(n_per_group, d)) for c in centres]
    return np.vstack(rows), np.repeat([0, 1], n_per_group)


def test_wide_data_fit_without_whole_covariances():
    # 12 rows of 300,000 columns: two covariances held whole would take 1.4 TB.
    X, truth = wide_groups(6, 300_000)
    gm = core.GaussianMixture(n_components=2, max_iter=5)
    gm.fit(X)
    labels = gm.predict(X)
    assert adjusted_rand_index(truth, labels.astype(np.int64)) == 1.0
    np.testing.assert_array_equal(gm.predict_proba(X).argmax(axis=1), labels)


def test_wide_data_one_iteration_matches_whole_covariances():
    # Six rows of eight columns: after one iteration each covariance is held in
    # low-rank form and gives NumPy's posterior from the whole 8 x 8 matrix.
    rng = np.random.default_rng(5)
    X = np.vstack([0.3 * rng.normal(size=(3, 8)), 0.3 * rng.normal(size=(3, 8)) + 2.0])
    queries = np.vstack([X, 0.5 * (X[:3] + X[3:]), rng.normal(size=(3, 8))])
    # Starts with a mean in each group. The unseeded seeding puts both in one group
    # in about one fit of forty; the posterior of such a start rests on rows whose
    # responsibility is all but zero, where the whole-matrix reference is off by up
    # to 3e-4, so that fit is drawn again.
    starts = [(i, j) for i in range(6) for j in range(6) if (i < 3) != (j < 3)]
    candidates = [posterior(queries, *one_em_step(X, X[list(start)])) for start in starts]
    gm = core.GaussianMixture(n_components=2, max_iter=1)
    for _ in range(10):
        gm.fit(X)
        got = gm.predict_proba(queries)
        if any(np.allclose(got, c, rtol=1e-9, atol=1e-12) for c in candidates):
            return
    pytest.fail("no fit in ten matched the posterior of a start with a mean in each group")


# ---- errors ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "k, X, message",
    [
        (3, np.zeros((2, 2)), "n_samples < n_components"),
        (1, np.zeros((0, 2)), "n_samples < n_components"),
    ],
)
def test_fit_errors(k, X, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        core.GaussianMixture(n_components=k).fit(X)


# No component has nothing to fit, and without an iteration the fit kept the seeded start.
@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"n_components": 0}, "n_components must be at least 1, got 0"),
        ({"n_components": -1}, "n_components must be at least 1, got -1"),
        ({"max_iter": 0}, "max_iter must be at least 1, got 0"),
    ],
)
def test_settings_refused_at_construction(kwargs, message):
    with pytest.raises(ValueError) as caught:
        core.GaussianMixture(**kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("method", ["predict", "predict_proba"])
def test_prediction_errors(method):
    gm = core.GaussianMixture(n_components=2)
    with pytest.raises(ValueError, match="^Model not fitted$"):
        # Not fitted is reported before the columns are looked at.
        getattr(gm, method)(np.zeros((3, 7)))


def test_a_failed_fit_keeps_the_fitted_model():
    X, _ = groups(30)
    gm = core.GaussianMixture(n_components=3)
    gm.fit(X)
    before = gm.predict_proba(X)
    with pytest.raises(ValueError):
        gm.fit(X[:2])
    np.testing.assert_array_equal(gm.predict_proba(X), before)


def test_arguments():
    with pytest.raises(OverflowError):
        core.GaussianMixture(max_iter=2**64)
    with pytest.raises(TypeError, match="argument 'tol'"):
        core.GaussianMixture(tol="small")
    gm = core.GaussianMixture()
    with pytest.raises(TypeError, match="argument 'X'"):
        gm.fit(np.zeros((3, 2), dtype=np.float32))
    with pytest.raises(TypeError, match="argument 'X'"):
        gm.fit(np.zeros(3))
    assert not hasattr(gm, "__setstate__")


@pytest.mark.parametrize("extra", [np.full((330, 1), 5.0), np.full((330, 1), 5e3), np.zeros((330, 3))],
                         ids=["constant", "constant x 1e3", "three zero columns"])
def test_columns_without_spread_leave_no_component_empty(extra):
    # A column without spread has the same variance in every component: it must not
    # favour the larger component, which once took every row of the smaller group.
    X = np.hstack([overlapping_unequal_groups(), extra])
    for _ in range(3):  # unseeded starts
        gm = core.GaussianMixture(n_components=2)
        gm.fit(X)
        assert np.bincount(gm.predict(X).astype(np.int64), minlength=2).min() >= 20
