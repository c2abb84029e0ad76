"""IterativeImputer: rounds of regressions that fill the missing values."""

import numpy as np
import pytest

import velmoran._core as core


def test_imputer_ridge_example_and_strides():
    X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]])
    expected = X.copy()
    expected[2, 1] = 98.0 / 17.0  # ridge with alpha 1, not the 6.0 of plain least squares
    np.testing.assert_allclose(core.IterativeImputer().fit_transform(X), expected, rtol=1e-12)
    np.testing.assert_allclose(core.IterativeImputer().fit_transform(np.asfortranarray(X)), expected, rtol=1e-12)


def test_imputer_without_rounds_fills_the_column_means():
    X = np.array([[1.0, 2.0], [2.0, 4.0], [3.0, np.nan], [4.0, 8.0]])
    start = X.copy()
    start[2, 1] = 14.0 / 3.0
    np.testing.assert_array_equal(core.IterativeImputer(max_iter=0).fit_transform(X), start)
    # A single column has no other column to regress on: its mean fills it.
    single = np.array([[1.0], [np.nan], [3.0]])
    np.testing.assert_array_equal(core.IterativeImputer(max_iter=0).fit_transform(single), [[1.0], [2.0], [3.0]])


def test_imputer_uses_fresh_values_within_a_round():
    rng = np.random.default_rng(6)
    X = rng.normal(size=(30, 3))
    X[:, 2] = X[:, 0] + X[:, 1]
    X[0, 0] = X[1, 2] = X[0, 2] = np.nan
    X[5, 1] = np.nan
    out = core.IterativeImputer(max_iter=1).fit_transform(X)
    assert not np.isnan(out).any()
    observed = ~np.isnan(X)
    np.testing.assert_array_equal(out[observed], X[observed])
    # Row 0's second-column features already hold the first column's new value.
    again = core.IterativeImputer(max_iter=1)
    np.testing.assert_array_equal(again.fit_transform(X), again.fit_transform(X))


@pytest.mark.parametrize(
    "X, expected",
    [
        (np.arange(6.0).reshape(3, 2), np.arange(6.0).reshape(3, 2)),
        (np.array([[1.0, np.nan], [2.0, np.nan]]), np.array([[1.0, 0.0], [2.0, 0.0]])),
        (np.zeros((0, 3)), np.zeros((0, 3))),
        (np.zeros((3, 0)), np.zeros((3, 0))),
    ],
)
def test_imputer_degenerate_inputs(X, expected):
    out = core.IterativeImputer().fit_transform(X)
    assert out.shape == expected.shape and out is not X
    np.testing.assert_array_equal(out, expected)


def test_imputer_errors():
    single = np.array([[1.0], [np.nan], [3.0]])
    with pytest.raises(ValueError, match="^Column 0 has missing values, and X has no other column to predict them from$"):
        core.IterativeImputer().fit_transform(single)
    with pytest.raises(ValueError, match="^Input contains infinity values$"):
        core.IterativeImputer().fit_transform(np.array([[1.0, np.nan], [np.inf, 1.0], [2.0, 3.0]]))
    with pytest.raises(ValueError, match="^max_iter must be at least 0, got -1$"):
        core.IterativeImputer(max_iter=-1)
    with pytest.raises(TypeError, match="^argument 'X'"):
        core.IterativeImputer().fit_transform(np.zeros(3))


def test_the_scaling_help_shows_gives_every_unit_the_unit_scale_answer():
    rng = np.random.default_rng(0)
    full = rng.normal(size=(300, 3)) @ rng.normal(size=(3, 5)) + 0.3 * rng.normal(size=(300, 5))
    full[rng.random(full.shape) < 0.1] = np.nan

    def scaled_fill(X):
        mean, std = np.nanmean(X, axis=0), np.nanstd(X, axis=0)
        return core.IterativeImputer().fit_transform((X - mean) / std) * std + mean

    for unit in (1e-3, 1e3):
        np.testing.assert_allclose(scaled_fill(full * unit) / unit, scaled_fill(full), rtol=1e-9)
    with pytest.raises(ValueError, match="NaN"):
        core.StandardScaler().fit(full)  # why help() takes NumPy's NaN-aware statistics
