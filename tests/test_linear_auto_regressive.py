"""AutoRegressive: lagged least squares and recursive forecasts."""
import re

import numpy as np
import pytest

import velmoran._core as core


def ar2_series(n=400, noise=0.1, seed=0):
    """y_t = 0.5 + 0.6·y_{t-1} − 0.3·y_{t-2} + noise."""
    rng = np.random.default_rng(seed)
    y = np.zeros(n)
    for t in range(2, n):
        y[t] = 0.5 + 0.6 * y[t - 1] - 0.3 * y[t - 2] + noise * rng.normal()
    return y


def lag_matrix(y, lags):
    """The design with its most recent lag first, and the targets."""
    rows = len(y) - lags
    D = np.column_stack([np.ones(rows)] + [y[lags - k: len(y) - k] for k in range(1, lags + 1)])
    return D, y[lags:]


def fitted(y, lags):
    model = core.AutoRegressive(lags)
    assert model.fit(y) is None
    return model


def test_surface():
    assert core.AutoRegressive.__text_signature__ == "(lags=1)"
    assert core.AutoRegressive.fit.__text_signature__ == "($self, y)"
    assert core.AutoRegressive.predict.__text_signature__ == "($self, steps, last_y)"
    public = {name for name in dir(core.AutoRegressive) if not name.startswith("_")}
    assert public == {"fit", "predict", "coef", "intercept"}
    model = core.AutoRegressive()
    assert model.coef is None and model.intercept == 0.0
    with pytest.raises(ValueError, match="^lags must be at least 0, got -1$"):
        core.AutoRegressive(-1)
    with pytest.raises(ValueError, match="^steps must be at least 0, got -1$"):
        fitted(np.arange(4.0), 1).predict(-1, np.ones(1))


def test_a_line_is_continued():
    model = fitted(np.array([1.0, 2.0, 3.0, 4.0]), 1)
    assert model.intercept == pytest.approx(1.0, abs=1e-12)
    np.testing.assert_allclose(model.coef, [1.0], rtol=1e-12)
    np.testing.assert_allclose(model.predict(3, np.array([4.0])), [5.0, 6.0, 7.0], rtol=1e-12)


@pytest.mark.parametrize("lags", [0, 1, 2, 5])
def test_coefficients_match_least_squares_on_the_lag_matrix(lags):
    y = ar2_series()
    model = fitted(y, lags)
    expected = np.linalg.lstsq(*lag_matrix(y, lags), rcond=None)[0]
    assert model.coef.shape == (lags,)
    np.testing.assert_allclose(np.r_[model.intercept, model.coef], expected, rtol=1e-9, atol=1e-12)
    if lags == 0:
        assert model.intercept == pytest.approx(y.mean(), rel=1e-14)
    if lags == 2:  # lag 1 first
        np.testing.assert_allclose(model.coef, [0.6, -0.3], atol=0.1)


def test_a_strided_series_fits_as_its_copy():
    y = ar2_series()
    strided = np.repeat(y, 2)[::2]
    assert fitted(strided, 3).coef.tolist() == fitted(y.copy(), 3).coef.tolist()


def test_forecasts_follow_the_recursion_from_the_last_lags_values():
    model = fitted(ar2_series(), 3)
    history = [9.0, -4.0, 0.3, 1.2, -0.7]  # only the last three count
    expected = []
    for _ in range(6):
        f = model.intercept
        for k, c in enumerate(model.coef):
            f += c * history[-1 - k]
        expected.append(f)
        history.append(f)
    forecast = model.predict(6, np.array([100.0, -4.0, 0.3, 1.2, -0.7])[::-1][::-1])
    assert forecast.dtype == np.float64 and forecast.tolist() == expected
    assert model.predict(0, np.empty(0)).shape == (0,)


def short(lags, needed, got):
    return re.escape(f"Not enough data: lags={lags} needs at least {needed} values, as many windows (values - lags) "
                     f"as unknowns (lags + 1); got {got}")


@pytest.mark.parametrize("lags, n", [(2, 3), (2, 4), (12, 24), (5, 10)])
def test_series_with_fewer_windows_than_unknowns_are_refused_whatever_their_values(lags, n):
    # The weights are not determined: the factorisation used to pass or fail on
    # rounding alone, passing with weights such as 4.0 whose forecasts ran to 1e18.
    rng = np.random.default_rng(lags * 100 + n)
    for _ in range(20):
        with pytest.raises(ValueError, match=f"^{short(lags, 2 * lags + 1, n)}$"):
            core.AutoRegressive(lags).fit(np.cumsum(rng.normal(size=n)))
    # One value more gives as many windows as unknowns: an exact fit.
    model = core.AutoRegressive(lags)
    y = np.cumsum(rng.normal(size=2 * lags + 1))
    model.fit(y)
    windows = np.array([[1.0, *y[t - lags:t][::-1]] for t in range(lags, len(y))])
    np.testing.assert_allclose(windows @ np.r_[model.intercept, model.coef], y[lags:], atol=1e-6)


def test_collinear_windows_take_the_least_norm_weights_on_every_series():
    # A line's windows are collinear: the factorisation of their normal equations
    # used to pass or fail on rounding alone, passing with weights such as 4.0.
    rng = np.random.default_rng(7)
    for n in (12, 40, 1000):
        for _ in range(25):
            line = rng.normal() + rng.normal() * np.arange(n)
            model = fitted(line, 2)
            np.testing.assert_allclose(model.coef, [0.5, 0.5], atol=1e-9)
            slope = line[1] - line[0]
            np.testing.assert_allclose(model.predict(3, line), line[-1] + slope * np.arange(1, 4),
                                       atol=1e-7 * (1 + abs(line).max()))
    model = fitted(np.full(9, 2.5), 2)
    assert model.coef.tolist() == [0.0, 0.0] and model.intercept == pytest.approx(2.5, rel=1e-15)
    # A pure sinusoid is a second-order recursion: at lags=3 the forecasts go on along it.
    wave = np.sin(0.3 * np.arange(60))
    model = fitted(wave[:50], 3)
    D, z = lag_matrix(wave[:50], 3)
    linear = core.LinearRegression()
    linear.fit(np.ascontiguousarray(D[:, 1:]), z)
    np.testing.assert_allclose(np.r_[model.intercept, model.coef], np.r_[linear.intercept_, linear.coef_], atol=1e-12)
    np.testing.assert_allclose(model.predict(10, wave[:50]), wave[50:], atol=1e-9)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_predict_refuses_non_finite_last_values(bad):
    model = fitted(ar2_series(), 2)
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.predict(3, np.array([0.5, bad, 1.0]))


@pytest.mark.parametrize(
    "lags, y, message",
    [
        (2, np.array([1.0, 2.0]), short(2, 5, 2)),
        (3, np.array([1.0]), short(3, 7, 1)),
        (0, np.empty(0), short(0, 1, 0)),
    ],
)
def test_fit_failures_change_nothing(lags, y, message):
    model = fitted(ar2_series(), lags)
    before = (model.coef.tolist(), model.intercept)
    with pytest.raises(ValueError, match=f"^{message}$"):
        model.fit(y)
    assert (model.coef.tolist(), model.intercept) == before


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_values_are_refused_and_keep_the_earlier_fit(bad):
    # They used to pass into every coefficient.
    model = fitted(ar2_series(), 2)
    before = (model.coef.tolist(), model.intercept)
    y = ar2_series()
    y[50] = bad
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        model.fit(y)
    assert (model.coef.tolist(), model.intercept) == before


def test_predict_no_steps_and_a_history_of_another_type():
    model = fitted(ar2_series(), 3)
    assert model.predict(0, np.ones(2)).shape == (0,)
    with pytest.raises(TypeError):
        model.predict(1, np.ones(3, dtype=np.float32))
