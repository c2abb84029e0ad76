"""SurvivalForest: bootstrap survival trees with Nelson-Aalen leaves and
survival curves at any query times. The bootstrap draws from the unseeded
per-thread generator, so exact values are checked only where every bootstrap
gives the same answer (the leaf and split arithmetic is checked in
tests/cpp/test_ensemble_survival_forest.cpp)."""
import math

import numpy as np
import pytest

import velmoran._core as vm


@pytest.fixture(scope="module")
def data():
    gen = np.random.default_rng(0)
    X = gen.normal(size=(300, 3))
    times = gen.exponential(scale=np.exp(X[:, 0]), size=300) + 0.01
    events = (gen.random(300) < 0.7).astype(np.float64)
    return X, times, events


@pytest.fixture(scope="module")
def fitted(data):
    forest = vm.SurvivalForest(n_estimators=20)
    forest.fit(*data)
    return forest


def test_curves_are_probabilities_falling_with_time(data, fitted):
    X = data[0]
    grid = np.linspace(0, 5, 40)
    curves = fitted.predict_survival_function(X, grid)
    assert curves.shape == (300, 40) and curves.dtype == np.float64
    assert ((curves >= 0) & (curves <= 1)).all()
    assert (np.diff(curves, axis=1) <= 1e-12).all()
    np.testing.assert_array_equal(curves[:, 0], 1.0)  # before every positive time
    # The first column drives the times: longer-lived rows survive longer.
    median = curves[:, 20]
    assert median[X[:, 0] > 1].mean() > median[X[:, 0] < -1].mean()


def test_each_query_time_is_looked_up_on_its_own(data, fitted):
    X = data[0][:50]
    ascending = np.array([0.0, 0.3, 1.0, 2.0, 8.0])
    order = np.array([3, 0, 4, 1, 2, 3])
    base = fitted.predict_survival_function(X, ascending)
    np.testing.assert_array_equal(fitted.predict_survival_function(X, ascending[order]), base[:, order])
    # [5, 1]: the later query no longer inherits the earlier, larger one.
    pair = fitted.predict_survival_function(X, np.array([5.0, 1.0]))
    np.testing.assert_array_equal(pair, fitted.predict_survival_function(X, np.array([1.0, 5.0]))[:, ::-1])
    assert (pair[:, 1] > pair[:, 0]).any()


def harrell_concordance(times, events, risk):
    """Of the pairs where one row has an event before the other's time, the
    share where that row has the higher risk (ties count half)."""
    earlier = (times[:, None] < times[None, :]) & (events[:, None] > 0.5)
    return ((np.sign(risk[:, None] - risk[None, :]) + 1) / 2)[earlier].mean()


def test_held_out_curves_rank_rows_almost_as_the_true_hazard_does():
    # Proportional hazards: exponential times with hazard exp(x . beta), random censoring.
    gen = np.random.default_rng(3)
    X = gen.normal(size=(3000, 4))
    risk = X @ np.array([1.0, -0.7, 0.5, 0.0])
    death, censoring = gen.exponential(np.exp(-risk)), gen.exponential(2.0, size=3000)
    times, events = np.minimum(death, censoring), (death <= censoring).astype(np.float64)
    forest = vm.SurvivalForest(n_estimators=20)
    forest.fit(X[:2000], times[:2000], events[:2000])
    # Less area under the curve, a higher risk.
    curves = forest.predict_survival_function(X[2000:], np.linspace(0, np.quantile(times, 0.9), 50))
    held_out = times[2000:], events[2000:]
    truth = harrell_concordance(*held_out, risk[2000:])  # 0.781; the first column alone 0.72
    assert harrell_concordance(*held_out, -curves.sum(axis=1)) > truth - 0.03


@pytest.mark.parametrize(
    "times, events, query, expected",
    [
        # Every row the same: any bootstrap gives the leaf H = 1 from time 2 on.
        (np.full(30, 2.0), np.ones(30), [1.0, 2.0, 3.0, np.nan], [1.0, math.exp(-1), math.exp(-1), 1.0]),
        # All censored: no hazard anywhere.
        (np.full(30, 2.0), np.zeros(30), [1.0, 2.0, 3.0], [1.0, 1.0, 1.0]),
        # A time of 0 is at risk like any other: every row dies on the first day.
        (np.zeros(30), np.ones(30), [-1.0, 0.0, 1.0], [1.0, math.exp(-1), math.exp(-1)]),
    ],
)
def test_values_every_bootstrap_agrees_on(times, events, query, expected):
    X = np.random.default_rng(1).normal(size=(30, 2))
    forest = vm.SurvivalForest(n_estimators=7)
    forest.fit(X, times, events)
    out = forest.predict_survival_function(X[:4], np.array(query))
    np.testing.assert_allclose(out, np.tile(expected, (4, 1)), rtol=1e-15)


def test_degenerate_forests():
    # No trees would average nothing into NaN curves: fit refuses them and leaves
    # the forest unfitted; no rows has nothing to learn from.
    forest = vm.SurvivalForest(0)
    with pytest.raises(ValueError, match="^n_estimators must be at least 1, got 0$"):
        forest.fit(np.ones((5, 2)), np.ones(5), np.ones(5))
    with pytest.raises(ValueError, match="^Not fitted$"):
        forest.predict_survival_function(np.ones((2, 2)), np.array([0.5, 2.0]))
    with pytest.raises(ValueError, match="^Cannot fit on empty data$"):
        vm.SurvivalForest(3).fit(np.empty((0, 2)), np.empty(0), np.empty(0))


@pytest.mark.parametrize("X, query, shape", [(np.ones((3, 3)), np.empty(0), (3, 0)), (np.empty((0, 3)), np.ones(4), (0, 4))])
def test_empty_results_keep_their_shape(fitted, X, query, shape):
    assert fitted.predict_survival_function(X, query).shape == shape


@pytest.mark.parametrize(
    "layout",
    [np.asfortranarray, lambda X: X[::-1].copy()[::-1], lambda X: np.repeat(X, 2, axis=1)[:, ::2]],
    ids=["fortran", "reversed-rows", "column-slice"],
)
def test_predict_reads_any_memory_order(data, fitted, layout):
    X = data[0]
    query = np.array([0.5, 1.0, 2.0])
    np.testing.assert_array_equal(
        fitted.predict_survival_function(layout(X), layout(query[None, :])[0]),
        fitted.predict_survival_function(X, query),
    )


def test_infinite_values_are_accepted(data):
    X, times, events = data
    X = X.copy()
    X[::7, 1] = np.inf
    X[::11, 2] = -np.inf
    forest = vm.SurvivalForest(n_estimators=3)
    forest.fit(X, times, events)
    assert np.isfinite(forest.predict_survival_function(X, np.array([1.0]))).all()


def test_a_split_beside_an_infinity_parts_its_rows():
    # The midpoint of 0 and +inf was +inf, a threshold that parted nothing.
    X = np.repeat([[0.0], [np.inf]], 40, axis=0)
    times = np.where(np.isinf(X[:, 0]), 1.0, 10.0) + np.linspace(0, 0.5, 80)
    forest = vm.SurvivalForest(n_estimators=5)
    forest.fit(X, times, np.ones(80))
    survival = forest.predict_survival_function(np.array([[0.0], [np.inf]]), np.array([5.0]))[:, 0]
    assert survival[0] == 1.0 and survival[1] < 0.1


def test_columns_at_predict_are_the_fit_s(data, fitted):
    X = data[0]
    query = np.array([1.0])
    d = X.shape[1]
    for width in (0, d - 1, d + 2):
        with pytest.raises(ValueError, match=f"^Feature mismatch: expected {d}, got {width}$"):
            fitted.predict_survival_function(np.hstack([X, X, X])[:, :width], query)


@pytest.mark.parametrize(
    "bad, message",
    [
        (lambda X, t, e: (np.where(np.arange(300)[:, None] == 150, np.nan, X), t, e), "^Input contains NaN$"),
        (lambda X, t, e: (X, t[:10], e), "^Sample count mismatch: X has 300 rows, times has 10 elements$"),
        (lambda X, t, e: (X, t, np.append(e, 1.0)), "^Sample count mismatch: X has 300 rows, events has 301 elements$"),
        (lambda X, t, e: (X, np.where(np.arange(300) == 7, -0.5, t), e),
         r"^times must be finite and not negative: row 7 has -0\.5$"),
        (lambda X, t, e: (X, np.where(np.arange(300) == 8, np.nan, t), e),
         "^times must be finite and not negative: row 8 has NaN$"),
        (lambda X, t, e: (X, np.where(np.arange(300) == 9, np.inf, t), e),
         "^times must be finite and not negative: row 9 has inf$"),
        (lambda X, t, e: (X, t, np.where(np.arange(300) == 10, np.nan, e)), "^events must be finite: row 10 has NaN$"),
    ],
    ids=["nan", "short-times", "long-events", "negative-time", "nan-time", "inf-time", "nan-event"],
)
def test_a_failed_fit_keeps_the_fitted_state(data, bad, message):
    X, times, events = data
    forest = vm.SurvivalForest(n_estimators=5)
    forest.fit(X, times, events)
    before = forest.predict_survival_function(X, np.array([0.5, 1.5]))
    with pytest.raises(ValueError, match=message):
        forest.fit(*bad(X, times, events))
    np.testing.assert_array_equal(forest.predict_survival_function(X, np.array([0.5, 1.5])), before)


def nelson_aalen_survival(times, events, query):
    """exp(-H) at each query time, H the Nelson-Aalen cumulative hazard of all rows."""
    grid = np.unique(times[events > 0.5])
    steps = [np.sum((times == g) & (events > 0.5)) / np.sum(times >= g) for g in grid]
    H = np.concatenate([[0.0], np.cumsum(steps)])
    return np.exp(-H[np.searchsorted(grid, query, side="right")])


def test_whole_month_times_with_zeros_follow_nelson_aalen():
    # Times rounded down to whole months, about 12 % of them 0 (an event in the first
    # month): with X giving no split every tree is one leaf over its bootstrap, and
    # the mean curve is the Nelson-Aalen curve of all rows.
    gen = np.random.default_rng(5)
    death, censoring = gen.exponential(15.0, size=600), gen.exponential(25.0, size=600)
    times, events = np.floor(np.minimum(death, censoring)), (death <= censoring).astype(np.float64)
    assert 0.08 < np.mean(times == 0) < 0.16
    forest = vm.SurvivalForest(n_estimators=60)
    forest.fit(np.ones((600, 1)), times, events)
    query = np.array([0.0, 1.0, 3.0, 6.0, 12.0])
    curve = forest.predict_survival_function(np.ones((1, 1)), query)[0]
    np.testing.assert_allclose(curve, nelson_aalen_survival(times, events, query), atol=0.02)


def test_signatures_and_argument_errors():
    assert vm.SurvivalForest.fit.__text_signature__ == "($self, X, times, events)"
    assert vm.SurvivalForest.predict_survival_function.__text_signature__ == "($self, X, times_to_predict)"
    with pytest.raises(ValueError, match="^n_estimators must be at least 1, got -1$"):
        vm.SurvivalForest(-1)
    with pytest.raises(TypeError):
        vm.SurvivalForest(1.5)
    with pytest.raises(TypeError, match="argument 'times': "):
        vm.SurvivalForest().fit(np.ones((2, 2)), np.ones((2, 1)), np.ones(2))
