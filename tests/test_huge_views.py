"""Views that claim more rows than any machine holds fail with MemoryError at once.

A zero row stride repeats one row 2^40 times in 24 bytes. A call that must hold
something per row (a copy, labels, the n x n matrices of the pairwise methods)
refuses it before reading the rows, which would take hours; so does one that
streams its input and is given more values than memory holds, and one that
checks the values first. The cases below are refused before any allocation; the
sweep after them runs every fit and every read of the registry on such views.
"""

import faulthandler

import numpy as np
import pytest

import velmoran._core as core
from registry import ENTRIES, fitting_methods, methods_reading_a_matrix, parameters

# Refused before any allocation, so these also run under the sanitizer build.
ROWS = 2**40


def huge(cols=3):
    return np.broadcast_to(np.arange(1.0, cols + 1), (ROWS, cols))


def huge_labels(dtype=np.float64):
    return np.broadcast_to(np.zeros(1, dtype), (ROWS,))


def data(rows=12, cols=3):
    return np.random.default_rng(0).normal(size=(rows, cols))


def fitted(model, *args):
    model.fit(*args)
    return model


def knn(cls, y):
    return fitted(cls(n_neighbors=2), data(), y)


CASES = [
    ("KNeighborsClassifier.fit", lambda: core.KNeighborsClassifier().fit(huge(), huge_labels(np.int64))),
    ("KNeighborsRegressor.fit", lambda: core.KNeighborsRegressor().fit(huge(), huge_labels())),
    ("KNeighborsClassifier.predict", lambda: knn(core.KNeighborsClassifier, np.arange(12) % 2).predict(huge())),
    ("KNeighborsRegressor.kneighbors", lambda: knn(core.KNeighborsRegressor, np.ones(12)).kneighbors(huge())),
    ("LocalOutlierFactor.fit", lambda: core.LocalOutlierFactor().fit(huge())),
    ("LocalOutlierFactor.fit_predict", lambda: core.LocalOutlierFactor().fit_predict(huge())),
    ("KMeans.fit", lambda: core.KMeans(n_clusters=2).fit(huge())),
    ("KMeans.fit_predict", lambda: core.KMeans(n_clusters=2).fit_predict(huge())),
    ("KMeans.predict", lambda: fitted(core.KMeans(n_clusters=2, n_init=1), data()).predict(huge())),
    ("MiniBatchKMeans.fit", lambda: core.MiniBatchKMeans(n_clusters=2).fit(huge())),
    ("MiniBatchKMeans.partial_fit", lambda: core.MiniBatchKMeans(n_clusters=2).partial_fit(huge())),
    ("MiniBatchKMeans.predict", lambda: fitted(core.MiniBatchKMeans(n_clusters=2), data()).predict(huge())),
    ("GaussianMixture.fit", lambda: core.GaussianMixture(n_components=2).fit(huge())),
    ("GaussianNB.predict_proba", lambda: fitted(core.GaussianNB(), data(), np.arange(12.0) % 2).predict_proba(huge())),
    ("ALS.fit", lambda: core.ALS().fit(huge())),
    ("VectorStore", lambda: core.VectorStore(huge())),
    ("DBSCAN.fit", lambda: core.DBSCAN().fit(huge())),
    ("DBSCAN.fit_predict", lambda: core.DBSCAN().fit_predict(huge())),
    ("MeanShift.fit", lambda: core.MeanShift(bandwidth=1.0).fit(huge())),
    ("AffinityPropagation.fit", lambda: core.AffinityPropagation().fit(huge())),
    ("SpectralClustering.fit", lambda: core.SpectralClustering(n_clusters=2).fit(huge())),
    ("SpectralClustering.fit_predict", lambda: core.SpectralClustering(n_clusters=2).fit_predict(huge())),
    ("PCA.fit", lambda: core.PCA().fit(huge())),
    ("PCA.fit_transform", lambda: core.PCA().fit_transform(huge())),
    ("PCA.transform", lambda: fitted(core.PCA(), data()).transform(huge())),
    ("PCA.inverse_transform", lambda: fitted(core.PCA(), data()).inverse_transform(huge(2))),
    ("DictionaryLearning.fit", lambda: core.DictionaryLearning(n_components=2).fit(huge())),
    ("AutoRegressive.fit", lambda: core.AutoRegressive(lags=2).fit(huge_labels())),
    ("GaussianNB.fit", lambda: core.GaussianNB().fit(huge(), huge_labels())),
    ("StandardScaler.fit", lambda: core.StandardScaler().fit(huge())),
    ("StandardScaler.transform", lambda: fitted(core.StandardScaler(), data()).transform(huge())),
    ("MinMaxScaler.inverse_transform", lambda: fitted(core.MinMaxScaler(), data()).inverse_transform(huge())),
    ("LinearRegression.fit", lambda: core.LinearRegression().fit(huge(), huge_labels())),
    ("SGDClassifier.partial_fit", lambda: core.SGDClassifier().partial_fit(huge(), huge_labels())),
    ("LogisticRegression.fit", lambda: core.LogisticRegression().fit(huge(), huge_labels())),
    ("LogisticRegression.predict_proba",
     lambda: fitted(core.LogisticRegression(), data(), np.arange(12.0) % 2).predict_proba(huge())),
    ("LinearSVC.fit", lambda: core.LinearSVC().fit(huge(), huge_labels())),
    ("SVC.fit", lambda: core.SVC().fit(huge(), huge_labels())),
    ("GradientBoostingRegressor.fit", lambda: core.GradientBoostingRegressor().fit(huge(), huge_labels())),
    ("HistGradientBoostingClassifier.fit", lambda: core.HistGradientBoostingClassifier().fit(huge(), huge_labels())),
    ("IsolationForest.fit", lambda: core.IsolationForest().fit(huge())),
    ("IsolationForest.predict", lambda: fitted(core.IsolationForest(n_estimators=2), data()).predict(huge())),
    ("SurvivalForest.fit", lambda: core.SurvivalForest().fit(huge(), huge_labels(), huge_labels())),
    ("PLSRegression.fit", lambda: core.PLSRegression().fit(huge(), huge(2))),
    ("TLearner.fit", lambda: core.TLearner().fit(huge(), huge_labels(), huge_labels())),
]


@pytest.mark.parametrize("call", [c for _, c in CASES], ids=[label for label, _ in CASES])
def test_a_view_no_machine_holds_fails_at_once(call):
    with pytest.raises(MemoryError):
        call()


# The input claims 400 MB, its n x n pairs 2 PB.
PAIRWISE_ROWS = 2**24


@pytest.mark.parametrize("make", [core.AffinityPropagation, lambda: core.SpectralClustering(n_clusters=2)],
                         ids=["AffinityPropagation", "SpectralClustering"])
def test_pairwise_methods_refuse_their_n_by_n_matrices(make):
    X = np.broadcast_to(np.arange(3.0), (PAIRWISE_ROWS, 3))
    with pytest.raises(MemoryError):
        make().fit(X)


# ---- every fit and every read of the registry ----------------------------------------------

# A call that scans the rows before it checks their size takes hours: the run
# stops with a traceback instead of waiting for it.
STUCK_AFTER_SECONDS = 120


def repeated(values):
    """values' first row (or value) repeated ROWS times."""
    return np.broadcast_to(values[:1], (ROWS, *values.shape[1:]))


def huge_fits(entry):
    """(label, call) fitting an unfitted object on the entry's fit arguments with
    X and every per-row array repeated ROWS times; a class built on its values
    is built on them so."""
    if entry.constructed_from:
        yield f"{entry.name}()", lambda: entry.cls(repeated(entry.constructed_from()))
        return
    if not entry.fit_args or not (entry.fit_takes_X or entry.series):
        return
    args = entry.fit_args()
    rows = len(args[0])
    huge_args = tuple(repeated(a) if isinstance(a, np.ndarray) and a.shape[:1] == (rows,) else a for a in args)
    for method in fitting_methods(entry.cls):
        if method not in entry.fit_calls:  # other arguments (sparse rows, labels): above where they matter
            yield f"{entry.name}.{method}", lambda m=method: getattr(entry.make() if entry.make else entry.cls(), m)(*huge_args)


def huge_reads(entry):
    """(label, call) reading a view of ROWS rows of the right width through every
    method of a fitted object that takes a matrix X and nothing else."""
    if not entry.fit_args or not entry.fit_takes_X or entry.constructed_from:
        return
    for method in methods_reading_a_matrix(entry):
        taken = parameters(getattr(entry.cls, method))
        if taken[0].name != "X" or method in entry.bad_input.read_calls:
            continue
        if any(p.default is p.empty for p in taken[1:]):
            continue
        width = entry.bad_input.read_widths.get(method, entry.fit_args()[0].shape[1])
        yield f"{entry.name}.{method}", lambda m=method, w=width: getattr(entry.fitted(), m)(huge(w))


SWEEP = [case for entry in ENTRIES for case in [*huge_fits(entry), *huge_reads(entry)]]


def test_the_sweep_reaches_the_calls_that_once_scanned_first():
    labels = {label for label, _ in SWEEP}
    assert {"MiniBatchKMeans.fit", "GaussianMixture.fit", "ALS.fit", "VectorStore()", "GaussianNB.predict",
            "RFE.fit", "DecisionTreeClassifier.fit", "RandomForestRegressor.fit", "SVC.predict_proba"} <= labels


@pytest.mark.huge_allocation
@pytest.mark.parametrize("call", [c for _, c in SWEEP], ids=[label for label, _ in SWEEP])
def test_every_fit_and_read_of_a_view_no_machine_holds_fails_at_once(call):
    faulthandler.dump_traceback_later(STUCK_AFTER_SECONDS, exit=True)
    try:
        # A layout the class refuses outright ("X is not contiguous") fails as fast.
        with pytest.raises((MemoryError, ValueError)):
            call()
    finally:
        faulthandler.cancel_dump_traceback_later()
