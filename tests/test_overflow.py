"""Finite inputs whose squares and products overflow float64: a fit that meets
them is refused and changes nothing, instead of storing a model that answers
only NaN; an embedding of them is refused instead of returned as NaN."""

import numpy as np
import pytest

import velmoran._core as core

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

RNG = np.random.default_rng(0)
NORMAL = RNG.normal(size=(50, 3))
Y = RNG.normal(size=50)
LABELS = (Y > 0).astype(float)
TREATMENT = np.tile([0.0, 1.0], 25)

HUGE = NORMAL * 1e300  # every value near the float64 limit
ONE_HUGE_COLUMN = NORMAL * [1.0, 1e300, 1.0]
SQUARES_OVERFLOW = NORMAL * 1e160  # the values are fine, their squares are not
DATA = {"huge": HUGE, "one huge column": ONE_HUGE_COLUMN, "squares overflow": SQUARES_OVERFLOW}

COEFFICIENTS = "Input values overflow: the fitted coefficients are not finite"
EMBEDDING = "Input values overflow: the fitted embedding coordinates are not finite"


def fitted(make, *args):
    model = make()
    model.fit(NORMAL, *args)
    return model


def with_gap(X):
    X = X.copy()
    X[3, 1] = np.nan
    return X


def state(model):
    return model.__getstate__()


def pca_state(pca):
    return [pca.mean_.tolist(), pca.components_.tolist(), pca.explained_variance_.tolist()]


def proba_state(model):
    return model.predict_proba(NORMAL).tolist()


# (name, fitted object, the call on X, what the refusal says, the data it is
# refused on, the object's state); the refusal is ValueError unless stated.
CASES = [
    ("LinearRegression.fit", lambda: fitted(core.LinearRegression, Y), lambda m, X: m.fit(X, Y), COEFFICIENTS,
     DATA, state),
    ("Ridge.fit", lambda: fitted(core.Ridge, Y), lambda m, X: m.fit(X, Y), COEFFICIENTS, DATA, state),
    ("TLearner.fit", lambda: fitted(core.TLearner, TREATMENT, Y), lambda m, X: m.fit(X, TREATMENT, Y), COEFFICIENTS,
     DATA, state),
    ("SGDRegressor.fit", lambda: fitted(lambda: core.SGDRegressor(max_iter=5), Y), lambda m, X: m.fit(X, Y),
     COEFFICIENTS, DATA, state),
    ("SGDRegressor.partial_fit", lambda: fitted(core.SGDRegressor, Y), lambda m, X: m.partial_fit(X, Y),
     COEFFICIENTS, DATA, state),
    ("SGDClassifier.fit", lambda: fitted(core.SGDClassifier, LABELS), lambda m, X: m.fit(X, LABELS), COEFFICIENTS,
     {"huge": HUGE, "squares overflow": SQUARES_OVERFLOW}, state),
    ("SGDClassifier.partial_fit", lambda: fitted(core.SGDClassifier, LABELS), lambda m, X: m.partial_fit(X, LABELS),
     COEFFICIENTS, {"huge": HUGE, "squares overflow": SQUARES_OVERFLOW}, state),
    ("LogisticRegression.fit", lambda: fitted(core.LogisticRegression, LABELS), lambda m, X: m.fit(X, LABELS),
     COEFFICIENTS, {"one huge column": ONE_HUGE_COLUMN}, state),
    ("MLPClassifier.fit", lambda: fitted(lambda: core.MLPClassifier([4], max_iter=5), LABELS),
     lambda m, X: m.fit(X, LABELS), "Input values overflow: the fitted weights are not finite", DATA,
     lambda m: m.predict_proba(NORMAL).tolist()),
    ("PCA.fit", lambda: fitted(lambda: core.PCA(2, 0)), lambda m, X: m.fit(X),
     "Input values overflow: the fitted components are not finite", DATA, pca_state),
    ("PCA.fit_transform", lambda: fitted(lambda: core.PCA(2, 0)), lambda m, X: m.fit_transform(X),
     "Input values overflow: the fitted components are not finite", DATA, pca_state),
    ("GaussianNB.partial_fit", lambda: fitted(core.GaussianNB, LABELS), lambda m, X: m.partial_fit(X, LABELS),
     "Input values overflow: the fitted variances are not finite", DATA, proba_state),
    ("GaussianMixture.fit", lambda: fitted(lambda: core.GaussianMixture(n_components=2)), lambda m, X: m.fit(X),
     "Input values overflow: the fitted log densities are not finite", DATA, proba_state),
    # Without iterations the seeded components are the fitted ones.
    ("GaussianMixture.fit (max_iter=0)", lambda: fitted(lambda: core.GaussianMixture(n_components=2, max_iter=0)),
     lambda m, X: m.fit(X), "Input values overflow: the fitted log densities are not finite", DATA, proba_state),
    ("IterativeImputer.fit_transform", core.IterativeImputer, lambda m, X: m.fit_transform(with_gap(X)),
     COEFFICIENTS, {"huge": HUGE, "squares overflow": SQUARES_OVERFLOW}, None),
    ("UMAP.fit_transform", lambda: core.UMAP(n_neighbors=5), lambda m, X: m.fit_transform(X), EMBEDDING, DATA, None),
    ("Isomap.fit_transform", lambda: core.Isomap(n_neighbors=12), lambda m, X: m.fit_transform(X), EMBEDDING, DATA,
     None),
    ("LocallyLinearEmbedding.fit_transform", lambda: core.LocallyLinearEmbedding(n_neighbors=4),
     lambda m, X: m.fit_transform(X), EMBEDDING, DATA, None),
]


OVERFLOW_CASES = [
    pytest.param(make, call, message, X, look, id=f"{name}-{label}")
    for name, make, call, message, data, look in CASES
    for label, X in data.items()
]


@pytest.mark.parametrize("make, call, message, X, look", OVERFLOW_CASES)
def test_overflowing_values_are_refused_and_change_nothing(make, call, message, X, look):
    model = make()
    before = look(model) if look else None
    with pytest.raises(ValueError) as caught:
        call(model, X)
    assert str(caught.value) == message
    if look:
        assert look(model) == before


def test_the_surrogate_refuses_as_its_ridge_does():
    model = fitted(core.SurrogateOptimizer, Y)
    before = model.__getstate__()
    with pytest.raises(RuntimeError, match=f"^{COEFFICIENTS}$"):
        model.fit(ONE_HUGE_COLUMN, Y)
    assert model.__getstate__() == before


def test_gaussian_nb_refused_fit_keeps_its_model():
    nb = fitted(core.GaussianNB, LABELS)
    before = nb.predict_proba(NORMAL)
    with pytest.raises(ValueError, match="^Input values overflow: the fitted variances are not finite$"):
        nb.fit(HUGE, LABELS)
    np.testing.assert_array_equal(nb.predict_proba(NORMAL), before)


@pytest.mark.parametrize(
    "call",
    [
        lambda X: core.LinearRegression().fit(X, Y),
        lambda X: core.Ridge().fit(X, Y),
        lambda X: core.LogisticRegression().fit(X, LABELS),
        lambda X: core.PCA(2, 0).fit(X),
        lambda X: core.GaussianNB().fit(X, LABELS),
        lambda X: core.UMAP(n_neighbors=5).fit_transform(X),
        lambda X: core.Isomap(n_neighbors=12).fit_transform(X),
    ],
    ids=["LinearRegression", "Ridge", "LogisticRegression", "PCA", "GaussianNB", "UMAP", "Isomap"],
)
def test_large_values_whose_products_stay_finite_still_fit(call):
    call(NORMAL * 1e150)


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_sgd_still_passes_non_finite_input_into_its_weights(bad):
    X = NORMAL.copy()
    X[3, 1] = bad
    model = core.SGDRegressor(max_iter=2)
    model.fit(X, Y)
    assert not np.isfinite(model.coef_).all()
