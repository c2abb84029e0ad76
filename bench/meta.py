"""The meta-estimators against scikit-learn's.

    python bench/run.py meta

IterativeImputer: 50,000 x 20 correlated columns with 10 % of the cells hidden;
both sides run ridge (alpha 1) re-estimation for 10 rounds in column order
without a stopping test; quality is the RMSE of the hidden cells.
MultiOutputRegressor: both wrap scikit-learn's Ridge, 100,000 x 20 to 16
outputs; quality is R² on 20,000 held-out rows. Its memory cases (--memory)
take 100,000 x 100 rows (76 MB) to 10 outputs: the fit, and the predict of the
fitted model on the same rows.
RFE and SequentialFeatureSelector: against scikit-learn's with LinearRegression
(RFE given standardised columns, as ours standardises them), keeping 5 of the
10 columns of scikit-learn's bundled diabetes data, and 10 of 30 columns of a
10,000-row synthetic regression; quality is the 5-fold (contiguous) R² of a
least-squares fit on the kept columns, scored alike for both sides. RFE also
keeps 5 of 2,000 columns of 40 rows (5 informative, step 1): the peer's single
fit is timed without a warm-up, as it runs for seconds.
TLearner and SurrogateOptimizer on wide data, fewer rows than columns (50 x 2,000
and 200 x 5,000, half the rows treated): the T-learner against two scikit-learn
LinearRegression fits, one per group (quality: the RMSE of the effect on 1,000
held-out rows), the surrogate against scikit-learn's Ridge (held-out R²). Their
memory cases (--memory) measure these fits.
SurrogateOptimizer.predict_with_uncertainty: 200 observed points of 20,000 parameters
and 1,000 candidates, against the same values in NumPy (the Ridge's prediction and the
distances from the squared norms and one matrix product); quality is the mean
uncertainty.
"""

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, row

try:
    from sklearn import datasets
    from sklearn.experimental import enable_iterative_imputer  # noqa: F401
    from sklearn.feature_selection import RFE as PeerRFE
    from sklearn.feature_selection import SequentialFeatureSelector as PeerSFS
    from sklearn.linear_model import LinearRegression as PeerLinear
    from sklearn.model_selection import cross_val_score
    from sklearn.preprocessing import StandardScaler
    from sklearn.impute import IterativeImputer as PeerImputer
    from sklearn.linear_model import Ridge as PeerRidge
    from sklearn.multioutput import MultiOutputRegressor as PeerMultiOutput
except ImportError:  # the peer is optional
    PeerImputer = PeerRidge = PeerMultiOutput = PeerLinear = None


def hidden_cells(n=50_000, d=20, seed=0):
    rng = np.random.default_rng(seed)
    full = rng.normal(size=(n, 5)) @ rng.normal(size=(5, d)) + 0.3 * rng.normal(size=(n, d))
    mask = rng.random(size=full.shape) < 0.1
    holed = full.copy()
    holed[mask] = np.nan
    return full, holed, mask


def rmse(full, filled, mask):
    return float(np.sqrt(np.mean((filled[mask] - full[mask]) ** 2)))


def r2(Y, P):
    return float(np.mean(1.0 - ((Y - P) ** 2).sum(axis=0) / ((Y - Y.mean(axis=0)) ** 2).sum(axis=0)))


def imputer_rows(repeats):
    full, holed, mask = hidden_cells()
    ours_t, ours_out = best_time(lambda: core.IterativeImputer(max_iter=10).fit_transform(holed), repeats)
    peer_t = peer_q = None
    if PeerImputer is not None:
        peer = lambda: PeerImputer(PeerRidge(alpha=1.0), max_iter=10, tol=0, imputation_order="roman").fit_transform(holed)
        peer_t, peer_out = best_time(peer, repeats)
        peer_q = rmse(full, peer_out, mask)
    return [row("IterativeImputer(max_iter=10)", "50000x20", ours_t, peer_t, "rmse", rmse(full, ours_out, mask), peer_q)]


def multi_output_rows(repeats):
    if PeerRidge is None:
        return []
    rng = np.random.default_rng(1)
    X = rng.normal(size=(120_000, 20))
    Y = X @ rng.normal(size=(20, 16)) + rng.normal(size=(120_000, 16))
    X_train, X_test, Y_train, Y_test = X[:100_000], X[100_000:], Y[:100_000], Y[100_000:]

    def ours():
        model = core.MultiOutputRegressor(PeerRidge(alpha=1.0))
        model.fit(X_train, Y_train)
        return model.predict(X_test)

    def peer():
        model = PeerMultiOutput(PeerRidge(alpha=1.0))
        model.fit(X_train, Y_train)
        return model.predict(X_test)

    ours_t, ours_p = best_time(ours, repeats)
    peer_t, peer_p = best_time(peer, repeats)
    return [row("MultiOutputRegressor(Ridge)", "100000x20x16", ours_t, peer_t, "r2", r2(Y_test, ours_p), r2(Y_test, peer_p))]


def wide_targets():
    rng = np.random.default_rng(4)
    X = rng.normal(size=(100_000, 100))
    return X, X @ rng.normal(size=(100, 10)) + rng.normal(size=(100_000, 10))


def multi_output_models(kind, fitted):
    """Unfitted (or fitted on `wide_targets`) multi-output wrappers of scikit-learn's Ridge."""
    if PeerRidge is None:
        return None
    model = core.MultiOutputRegressor(PeerRidge(alpha=1.0)) if kind == "ours" else PeerMultiOutput(PeerRidge(alpha=1.0))
    if fitted:
        model.fit(*wide_targets())
    return model


def wide_r2(model):
    X, Y = wide_targets()
    return r2(Y, model.predict(X))


def memory_cases():
    """The multi-output wrapper's fit, and its predict with the fitted model held before the measure starts; the
    wide fits of the T-learner and the surrogate."""
    size = "100000x100x10"
    return wide_memory_cases() + [
        memory_case("MultiOutputRegressor(Ridge).fit", size, wide_targets,
                    lambda: multi_output_models("ours", False), lambda: multi_output_models("peer", False),
                    metric="r2", score=wide_r2),
        memory_case("MultiOutputRegressor(Ridge).predict", size, wide_targets,
                    lambda: multi_output_models("ours", True), lambda: multi_output_models("peer", True),
                    call=lambda m, X, _: m.predict(X)),
    ]


def selection_data():
    yield "diabetes", *datasets.load_diabetes(return_X_y=True), 5
    rng = np.random.default_rng(2)
    X = rng.normal(size=(10_000, 30)) @ (np.eye(30) + 0.3 * rng.normal(size=(30, 30)))
    yield "synthetic", X, X[:, :15] @ rng.normal(size=15) + 3.0 * rng.normal(size=10_000), 10


def kept_r2(X, y, support):
    return float(cross_val_score(PeerLinear(), X[:, np.asarray(support)], y, cv=5, scoring="r2").mean())


def selection(model, X, y):
    model.fit(X, y)
    return model.support_


def selector_rows(repeats):
    if PeerLinear is None:  # the data ships with the peer
        return []
    rows = []
    repeats = max(1, repeats // 3)  # the peer refits its model for every candidate column
    for data, X, y, k in selection_data():
        size = f"{X.shape[0]}x{X.shape[1]}"
        scaled = StandardScaler().fit_transform(X)
        cases = [
            ("RFE", lambda: core.RFE(n_features_to_select=k),
             lambda: PeerRFE(PeerLinear(), n_features_to_select=k), scaled),
        ] + [
            (f"SequentialFeatureSelector({d})",
             lambda d=d: core.SequentialFeatureSelector(n_features_to_select=k, direction=d),
             lambda d=d: PeerSFS(PeerLinear(), n_features_to_select=k, direction=d, cv=5), X)
            for d in ("forward", "backward")
        ]
        for name, ours, peer, peer_X in cases:
            ours_t, ours_support = best_time(lambda: selection(ours(), X, y), repeats)
            peer_t, peer_model = best_time(lambda: peer().fit(peer_X, y), repeats)
            rows.append(row(f"{name} {data}", size, ours_t, peer_t, "kept r2", kept_r2(X, y, ours_support),
                            kept_r2(X, y, peer_model.support_)))
    return rows


def wide_rfe_rows(repeats):
    if PeerLinear is None:
        return []
    rng = np.random.default_rng(3)
    X = rng.normal(size=(40, 2_000))
    y = X[:, :5] @ rng.normal(size=5) + 0.5 * rng.normal(size=40)
    ours_t, ours_support = best_time(lambda: selection(core.RFE(n_features_to_select=5), X, y), repeats)
    scaled = StandardScaler().fit_transform(X)
    peer_t, peer_model = best_time(lambda: PeerRFE(PeerLinear(), n_features_to_select=5).fit(scaled, y), 1, warm_up=False)
    return [row("RFE wide", "40x2000", ours_t, peer_t, "kept r2", kept_r2(X, y, ours_support),
                kept_r2(X, y, peer_model.support_))]


WIDE_SHAPES = [(50, 2_000), (200, 5_000)]
WIDE_TEST = 1_000


def wide_trial(n, d, seed=7):
    """Rows of a trial with more columns than rows: x, treatment, y and the true effect, the last
    WIDE_TEST rows held out."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n + WIDE_TEST, d))
    treatment = np.tile([0.0, 1.0], (n + WIDE_TEST) // 2 + 1)[: n + WIDE_TEST]
    effect = 1.0 + x[:, 0]
    y = x[:, :10] @ rng.normal(size=10) + treatment * effect + 0.5 * rng.normal(size=n + WIDE_TEST)
    return x, treatment, y, effect


class PeerTLearner:
    """The T-learner by hand: scikit-learn's LinearRegression fitted on each group."""

    def fit(self, x, treatment, y):
        control = treatment == 0.0
        self.control = PeerLinear().fit(x[control], y[control])
        self.treated = PeerLinear().fit(x[~control], y[~control])

    def predict_cate(self, x):
        return self.treated.predict(x) - self.control.predict(x)


def wide_models(kind):
    """(name, model maker, fit, score) of the wide cases; the maker returns None without the peer."""
    have_peer = kind == "ours" or PeerLinear is not None

    def cate_rmse(model, x, effect):
        return float(np.sqrt(np.mean((model.predict_cate(x) - effect) ** 2)))

    def ridge_r2(model, x, y):
        return float(1.0 - ((y - model.predict(x)) ** 2).sum() / ((y - y.mean()) ** 2).sum())

    t_learner = core.TLearner if kind == "ours" else PeerTLearner
    surrogate = (lambda: core.SurrogateOptimizer(alpha=1.0)) if kind == "ours" else (lambda: PeerRidge(alpha=1.0))
    return [
        ("TLearner.fit wide", lambda: t_learner() if have_peer else None,
         lambda m, x, t, y: m.fit(x, t, y), lambda m, x, t, y, effect: cate_rmse(m, x, effect), "cate rmse"),
        ("SurrogateOptimizer.fit wide", lambda: surrogate() if have_peer else None,
         lambda m, x, t, y: m.fit(x, y), lambda m, x, t, y, effect: ridge_r2(m, x, y), "r2"),
    ]


def wide_meta_rows(repeats):
    rows = []
    for n, d in WIDE_SHAPES:
        x, t, y, effect = wide_trial(n, d)
        train, test = slice(0, n), slice(n, None)
        for ours, peer in zip(wide_models("ours"), wide_models("peer")):
            results = []
            for name, make, fit, score, metric in (ours, peer):
                model = make()
                if model is None:
                    results.append((None, None))
                    continue
                seconds, _ = best_time(lambda: fit(model, x[train], t[train], y[train]), repeats)
                results.append((seconds, score(model, x[test], t[test], y[test], effect[test])))
            (ours_t, ours_q), (peer_t, peer_q) = results
            rows.append(row(ours[0], f"{n}x{d}", ours_t, peer_t, ours[4], ours_q, peer_q))
    return rows


def wide_memory_cases():
    cases = []
    for n, d in WIDE_SHAPES:
        def data(n=n, d=d):
            x, t, y, _ = wide_trial(n, d)
            return x[:n], (t[:n], y[:n])

        for index, (name, _, fit, _, _) in enumerate(wide_models("ours")):
            cases.append(memory_case(name, f"{n}x{d}", data,
                                     lambda i=index: wide_models("ours")[i][1](),
                                     lambda i=index: wide_models("peer")[i][1](),
                                     call=lambda m, x, ty, fit=fit: fit(m, x, *ty)))
    return cases


def numpy_uncertainty(candidates, observed):
    """Nearest over farthest distance to the observed points, 0 where all lie within 1e-12."""
    squared = (candidates**2).sum(axis=1)[:, None] + (observed**2).sum(axis=1)[None, :] - 2.0 * candidates @ observed.T
    distances = np.sqrt(np.maximum(squared, 0.0))
    nearest, farthest = distances.min(axis=1), distances.max(axis=1)
    return np.where(farthest < 1e-12, 0.0, nearest / np.where(farthest < 1e-12, 1.0, farthest))


def uncertainty_rows(repeats, points=200, d=20_000, candidates=1_000):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(points, d))
    y = X[:, :5].sum(axis=1) + rng.normal(size=points)
    probe = rng.normal(size=(candidates, d))
    ours = core.SurrogateOptimizer(alpha=1.0)
    ours.fit(X, y)
    seconds, (_, spread) = best_time(lambda: ours.predict_with_uncertainty(probe), repeats)
    peer_seconds = peer_quality = None
    if PeerRidge is not None:
        ridge = PeerRidge(alpha=1.0).fit(X, y)
        peer_seconds, (_, peer_spread) = best_time(
            lambda: (ridge.predict(probe), numpy_uncertainty(probe, X)), repeats)
        peer_quality = float(peer_spread.mean())
    return [row("SurrogateOptimizer.predict_with_uncertainty", f"{candidates}x{d} vs {points}", seconds,
                peer_seconds, "mean u", float(spread.mean()), peer_quality)]


def bench_rows(repeats):
    return (imputer_rows(repeats) + multi_output_rows(repeats) + selector_rows(repeats) + wide_rfe_rows(repeats)
            + wide_meta_rows(repeats) + uncertainty_rows(repeats))
