"""Finite inputs whose squares and products overflow float64: a fit that meets
them is refused and changes nothing, instead of storing a model that answers
only NaN; an embedding of them is refused instead of returned as NaN. Every
class of the registry is fitted on its data scaled so: it refuses, or answers
with no more NaN than the unscaled fit."""

import numpy as np
import pytest

import velmoran._core as core
from registry import ENTRIES, ENTRY

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

RNG = np.random.default_rng(0)
NORMAL = RNG.normal(size=(50, 3))
Y = RNG.normal(size=50)
LABELS = (Y > 0).astype(float)
TREATMENT = np.tile([0.0, 1.0], 25)
TARGETS = np.column_stack([Y, LABELS])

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


def series_model():
    model = core.AutoRegressive(lags=2)
    model.fit(NORMAL[:, 0])
    return model


def auto_regressive_state(model):
    return [model.coef.tolist(), model.intercept, model.predict(3, NORMAL[:2, 0]).tolist()]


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
    ("StandardScaler.fit", lambda: fitted(core.StandardScaler), lambda m, X: m.fit(X),
     "Input values overflow: the fitted variances are not finite", DATA, state),
    ("GaussianNB.partial_fit", lambda: fitted(core.GaussianNB, LABELS), lambda m, X: m.partial_fit(X, LABELS),
     "Input values overflow: the fitted variances are not finite", DATA, proba_state),
    *((f"{cls.__name__}.fit", lambda cls=cls: fitted(cls, TARGETS), lambda m, X: m.fit(X, TARGETS), COEFFICIENTS, DATA,
       lambda m: m.predict(NORMAL).tolist()) for cls in (core.PLSRegression, core.CCA)),
    ("AutoRegressive.fit", series_model, lambda m, X: m.fit(X[:, 0]), COEFFICIENTS,
     {"huge": HUGE, "squares overflow": SQUARES_OVERFLOW}, auto_regressive_state),
    # Its positive values are the observed ratings.
    ("ALS.fit", lambda: fitted(lambda: core.ALS(factors=2, iterations=3)), lambda m, X: m.fit(X),
     "Input values overflow: the fitted factors are not finite", DATA, state),
    ("GaussianMixture.fit", lambda: fitted(lambda: core.GaussianMixture(n_components=2)), lambda m, X: m.fit(X),
     "Input values overflow: the fitted log densities are not finite", DATA, proba_state),
    # One iteration: the densities of the seeded components already overflow.
    ("GaussianMixture.fit (max_iter=1)", lambda: fitted(lambda: core.GaussianMixture(n_components=2, max_iter=1)),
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
@pytest.mark.parametrize("method", ["fit", "partial_fit"])
def test_sgd_refuses_non_finite_input_instead_of_passing_it_into_its_weights(bad, method):
    X = NORMAL.copy()
    X[3, 1] = bad
    model = fitted(lambda: core.SGDRegressor(max_iter=2), Y)
    before = model.__getstate__()
    with pytest.raises(ValueError, match="^Input contains NaN or infinity values$"):
        getattr(model, method)(X, Y)
    assert model.__getstate__() == before


# ---- every class of the registry -------------------------------------------------------

SCALES = [1e160, 1e300]  # the squares overflow; the values themselves near the limit

# The series of an autoregression is its sample matrix.
SERIES = {"AutoRegressive"}
# Built on its vectors by the constructor: there is no fit to refuse.
CONSTRUCTED = {"VectorStore": lambda scale: core.VectorStore(np.random.default_rng(7).normal(size=(40, 3)) * scale)}
# Whose every result is a label or an index: none can be NaN.
LABELS_ONLY = {"IsolationForest", "DBSCAN", "SpectralClustering", "MeanShift", "LocalOutlierFactor"}
# Every run's inertia overflows, so no run is kept: tested on its own below.
NO_RUN_KEPT = {"KMeans"}


def not_covered(entry):
    """Why the registry test does not scale this class's data, or None."""
    if entry.name in CONSTRUCTED:
        return None
    if not entry.fit_args:
        return "fits no data"
    if not entry.fit_takes_X and entry.name not in SERIES:
        return "fits strings, labels or a graph, not values"
    if entry.name in LABELS_ONLY:
        return "its results are labels: none can be NaN"
    if entry.name in NO_RUN_KEPT:
        return "keeps no run: see test_kmeans_keeps_no_run_when_every_inertia_overflows"
    return None


def registry_case(entry, scale):
    marks = [pytest.mark.skip(reason=not_covered(entry))] if not_covered(entry) else []
    return pytest.param(entry, scale, marks=marks, id=f"{entry.name}-{scale:g}")


def floats(result):
    """Every float the result holds, as one array."""
    found = []

    def walk(value):
        if isinstance(value, np.ndarray) and value.dtype.kind == "f":
            found.append(value.ravel())
        elif isinstance(value, float):
            found.append(np.array([value]))
        elif isinstance(value, (list, tuple)):
            for item in value:
                walk(item)
        elif isinstance(value, dict):
            for item in value.values():
                walk(item)

    walk(result)
    return np.concatenate(found) if found else np.zeros(0)


def nan_fraction(result):
    values = floats(result)
    assert values.size, "nothing numeric to read: list the class in LABELS_ONLY"
    return float(np.isnan(values).mean())


def fit_scaled(entry, model, scale):
    args = list(entry.fit_args())
    args[0] = args[0] * scale
    return getattr(model, entry.fit)(*args)


def results(entry, model, fit_result):
    """What a fit gives: its own result, the class's usual reads, and its reads
    of the unscaled training rows (a refused read gives its message)."""
    out = [fit_result, entry.use(model)]
    X = entry.fit_args()[0]
    for method in entry.bad_input.reads_X:
        try:
            out.append(getattr(model, method)(X))
        except ValueError as error:
            out.append(str(error))
    return out


def unchanged_view(entry, model):
    return (model.__getstate__() if entry.pickles else None, repr(results(entry, model, None)))


@pytest.mark.parametrize("entry, scale", [registry_case(e, s) for e in ENTRIES for s in SCALES])
def test_huge_values_are_refused_or_give_no_more_nan(entry, scale):
    if entry.name in CONSTRUCTED:
        make = CONSTRUCTED[entry.name]
        baseline = entry.use(make(1.0))
        try:
            scaled = entry.use(make(scale))
        except entry.bad_input.error:
            return
    else:
        model = entry.make() if entry.make else entry.cls()
        baseline = results(entry, model, fit_scaled(entry, model, 1.0))
        before = unchanged_view(entry, model)
        try:
            scaled = results(entry, model, fit_scaled(entry, model, scale))
        except entry.bad_input.error:
            assert unchanged_view(entry, model) == before, "a refused fit changed the object"
            return
    assert nan_fraction(scaled) <= nan_fraction(baseline)


@pytest.mark.parametrize("scale", SCALES)
def test_kmeans_keeps_no_run_when_every_inertia_overflows(scale):
    entry = ENTRY["KMeans"]
    X = entry.fit_args()[0]
    model = entry.fitted()
    model.fit(X * scale)
    assert model.labels_ is None and model.cluster_centers_ is None
    assert model.inertia_ == np.inf and model.n_iter_ == 0
    with pytest.raises(ValueError, match="^KMeans is not fitted yet$"):
        model.predict(X)
