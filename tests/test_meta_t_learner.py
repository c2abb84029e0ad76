"""TLearner: an outcome model per treatment group and the effect between them."""

import numpy as np
import pytest

import velmoran._core as core


def _trial(n=40):
    rng = np.random.default_rng(3)
    x = rng.normal(size=(n, 2))
    treatment = np.tile([0.0, 1.0, -0.0, np.nan, 2.0, -1.0, 0.0, 0.0], n // 8)
    effect = np.where(treatment == 0.0, 0.0, 3.0 + x[:, 0])
    return x, treatment, 1.0 + 2.0 * x[:, 1] + effect


def test_t_learner_recovers_the_effect_and_round_trips():
    import pickle

    x, treatment, y = _trial()
    model = core.TLearner()
    model.fit(x[:, ::-1][:, ::-1], treatment, y)  # any strides
    probe = np.random.default_rng(4).normal(size=(5, 2))
    np.testing.assert_allclose(model.predict_cate(probe), 3.0 + probe[:, 0], atol=1e-9)
    state = model.__getstate__()
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict_cate(probe), model.predict_cate(probe))
    blank = core.TLearner()
    with pytest.raises(RuntimeError, match="^io error: unexpected end of file$"):
        blank.__setstate__(state[:-1])
    with pytest.raises(ValueError, match="^Model is not fitted yet$"):
        blank.predict_cate(probe)


def test_t_learner_reads_a_missing_value_as_each_groups_training_mean():
    # A covariate around 50 with no NaN at fit: a NaN there at predict used to be read as
    # 0, which moved the effect by 50 times the covariate's effect slope.
    x, treatment, _ = _trial()
    x[:, 0] += 50.0
    y = 1.0 + 2.0 * x[:, 1] + np.where(treatment == 0.0, 0.0, 0.1 * x[:, 0])
    model = core.TLearner()
    model.fit(x, treatment, y)
    treated = treatment != 0.0
    # The control outcome does not depend on the covariate, the treated one by 0.1 per unit.
    cate = model.predict_cate(np.array([[np.nan, 1.0]]))[0]
    assert cate == pytest.approx(0.1 * x[treated, 0].mean(), abs=1e-9)


def test_t_learner_identical_groups_give_zero():
    x = np.repeat(np.random.default_rng(5).normal(size=(10, 2)), 2, axis=0)
    y = x @ [1.0, -1.0]
    model = core.TLearner()
    model.fit(x, np.tile([0.0, 1.0], 10), y)
    np.testing.assert_allclose(model.predict_cate(x), 0.0, atol=1e-12)


def test_t_learner_on_more_columns_than_rows_fits_the_least_norm_models():
    # 30 rows of 200 columns per group: each model is the least-squares answer of least
    # norm on the centred rows; the 201 x 201 solve came out 1e-5 off it.
    rng = np.random.default_rng(6)
    x = rng.normal(size=(60, 200))
    treatment = np.tile([0.0, 1.0], 30)
    y = x[:, 0] + treatment * (2.0 + x[:, 1]) + rng.normal(size=60)
    model = core.TLearner()
    model.fit(x, treatment, y)
    probe = rng.normal(size=(8, 200))
    predicted = {}
    for group in (0.0, 1.0):
        rows = treatment == group
        mean_x, mean_y = x[rows].mean(axis=0), y[rows].mean()
        coef = np.linalg.lstsq(x[rows] - mean_x, y[rows] - mean_y, rcond=None)[0]
        predicted[group] = (probe - mean_x) @ coef + mean_y
    expected = predicted[1.0] - predicted[0.0]
    np.testing.assert_allclose(model.predict_cate(probe), expected, rtol=1e-8, atol=1e-8 * np.abs(expected).max())


def test_t_learner_fits_groups_with_a_total_beside_its_parts():
    # Units of 1,000: the control model's normal matrix used to be refused as not
    # positive definite.
    rng = np.random.default_rng(4)
    parts = rng.gamma(2.0, 100.0, size=(4000, 9))
    x = np.c_[parts, parts.sum(axis=1)] * 10.0
    treatment = np.tile([0.0, 1.0], 2000)
    y = parts @ rng.normal(size=9) + treatment * 30.0 + rng.normal(scale=50.0, size=4000)
    model = core.TLearner()
    model.fit(x, treatment, y)
    predicted = {}
    for group in (0.0, 1.0):
        rows = treatment == group
        mean_x, mean_y = x[rows].mean(axis=0), y[rows].mean()
        coef = np.linalg.lstsq(x[rows] - mean_x, y[rows] - mean_y, rcond=None)[0]
        predicted[group] = (x[:50] - mean_x) @ coef + mean_y
    np.testing.assert_allclose(model.predict_cate(x[:50]), predicted[1.0] - predicted[0.0], rtol=1e-7)


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda x, t, y: (x, np.ones_like(t), y), "^No row has treatment 0: the control model has no rows to fit$"),
        (lambda x, t, y: (x, np.zeros_like(t), y),
         "^Every row has treatment 0: the treated model has no rows to fit$"),
        (lambda x, t, y: (x[:0], t[:0], y[:0]), "^Input array is empty$"),
        (lambda x, t, y: (x[:0], t, y), "^Sample count mismatch: x has 0 rows, treatment has 40 elements$"),
        (lambda x, t, y: (x, t, np.append(y, 1.0)), "^Sample count mismatch: x has 40 rows, y has 41 elements$"),
        (lambda x, t, y: (x, t[:-1], y), "^Sample count mismatch: x has 40 rows, treatment has 39 elements$"),
        (lambda x, t, y: (x, t, y[:-1]), "^Sample count mismatch: x has 40 rows, y has 39 elements$"),
        (lambda x, t, y: (x, t, np.where(t == 1.0, np.nan, y)), "^Input contains NaN or infinity values$"),
    ],
)
def test_t_learner_failed_fit_changes_nothing(change, message):
    x, treatment, y = _trial()
    model = core.TLearner()
    model.fit(x, treatment, y)
    before = model.__getstate__()
    with pytest.raises(ValueError, match=message):
        model.fit(*change(x * 2.0, treatment, y * 3.0))
    assert model.__getstate__() == before
