"""GaussianMixture and GaussianNB against scikit-learn's on the same synthetic data.

    python bench/run.py mixture

GaussianMixture: full covariances, k = 8, max_iter=100, tol=1e-3 on both sides,
quality the adjusted Rand index of the labels against the generating groups; and
k = 2 on two groups of unequal size (ten to one), where the mixing weights decide
the rows between them, also with three constant columns added (as a blank pixel
or a column a scaler left at 0), which should move no label.
Note that our stop test compares the total log-likelihood (a sum over rows) with
`tol`, where scikit-learn compares the mean per row, so ours runs more iterations.
Wide data: two groups of 50 x 2,000 and 200 x 5,000 rows (fewer rows than
columns), k = 2; the peer's fit runs once there, without a warm-up, as it takes
tens of seconds. With --memory, the peak memory of those fits.
GaussianNB: 10 classes, quality the accuracy on held-out rows. Streams: the same
rows through partial_fit in small batches on both sides, our one fit of them
beside (in the metric column): 20,000 x 8 with a lognormal(3, 3) column in
batches of 20 and 200, and the wine data in small units one row at a time.
"""

import numpy as np

from run import best_time, memory_case, row

try:
    from sklearn.datasets import load_wine
    from sklearn.mixture import GaussianMixture as PeerGaussianMixture
    from sklearn.naive_bayes import GaussianNB as PeerGaussianNB
except ImportError:  # the peer is optional
    PeerGaussianMixture = PeerGaussianNB = load_wine = None

import velmoran._core as core


def adjusted_rand_index(truth, labels):
    _, a = np.unique(truth, return_inverse=True)
    _, b = np.unique(labels, return_inverse=True)
    table = np.zeros((a.max() + 1, b.max() + 1))
    np.add.at(table, (a, b), 1)
    pairs = lambda v: (v * (v - 1) / 2).sum()
    index, rows, cols = pairs(table), pairs(table.sum(axis=1)), pairs(table.sum(axis=0))
    expected = rows * cols / pairs(np.array([len(truth)]))
    return float((index - expected) / ((rows + cols) / 2 - expected))


def mixture_data(n=100_000, d=16, k=8, seed=0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=3.0, size=(k, d))
    mixing = [rng.normal(size=(d, d)) / np.sqrt(d) for _ in range(k)]
    truth = rng.integers(0, k, size=n)
    X = np.empty((n, d))
    for c in range(k):
        rows = truth == c
        X[rows] = centres[c] + rng.normal(size=(rows.sum(), d)) @ mixing[c]
    return X, truth


def unequal_groups_data(n_large=200_000, n_small=20_000, seed=0):
    """Unit spread, five apart, ten times as many rows in one group as in the other."""
    rng = np.random.default_rng(seed)
    X = np.vstack([rng.normal(size=(n_large, 2)), rng.normal(size=(n_small, 2)) + [5.0, 0.0]])
    truth = np.repeat([0, 1], [n_large, n_small])
    order = rng.permutation(len(X))
    return X[order], truth[order]


def wide_data(n, d, seed=0):
    """Two groups of unit spread around centres of unit spread, n < d."""
    rng = np.random.default_rng(seed)
    truth = rng.integers(0, 2, size=n)
    return rng.normal(size=(2, d))[truth] + rng.normal(size=(n, d)), truth


WIDE_SHAPES = [(50, 2_000), (200, 5_000)]


def naive_bayes_data(n=1_000_000, d=50, classes=10, n_test=200_000, seed=1):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=0.6, size=(classes, d))
    scales = rng.uniform(0.5, 2.0, size=(classes, d))
    y = rng.integers(0, classes, size=n + n_test)
    X = centres[y] + rng.normal(size=(n + n_test, d)) * scales[y]
    return X[:n], y[:n].astype(float), X[n:], y[n:].astype(float)


def mixture_times(X, truth, k, repeats, peer_repeats=None):
    """(fit time, predict time, ARI) of ours and of the peer (None without it). With `peer_repeats`
    the peer's fit runs that often without a warm-up."""
    ours = core.GaussianMixture(n_components=k, max_iter=100, tol=1e-3)
    ours_fit, _ = best_time(lambda: ours.fit(X), repeats)
    ours_predict, labels = best_time(lambda: ours.predict(X), repeats)
    peer = (None, None, None)
    if PeerGaussianMixture is not None:
        model = PeerGaussianMixture(n_components=k, covariance_type="full", max_iter=100, tol=1e-3)
        fit_repeats = peer_repeats or repeats
        peer_fit, _ = best_time(lambda: model.fit(X), fit_repeats, warm_up=peer_repeats is None)
        peer_predict, peer_labels = best_time(lambda: model.predict(X), repeats)
        peer = (peer_fit, peer_predict, adjusted_rand_index(truth, peer_labels))
    return (ours_fit, ours_predict, adjusted_rand_index(truth, labels)), peer


def mixture_rows(repeats):
    X, truth = unequal_groups_data()
    with_constants = np.hstack([X, np.full((len(X), 3), 5.0)])
    cases = [("k=8", mixture_data(), 8, None), ("k=2, groups 10:1", (X, truth), 2, None),
             ("k=2, groups 10:1, 3 constant columns", (with_constants, truth), 2, None)]
    cases += [("k=2, wide", wide_data(n, d), 2, 1) for n, d in WIDE_SHAPES]
    rows = []
    for name, (X, truth), k, peer_repeats in cases:
        size = f"{X.shape[0]}x{X.shape[1]}"
        ours, peer = mixture_times(X, truth, k, repeats, peer_repeats)
        rows += [
            row(f"GaussianMixture.fit ({name})", size, ours[0], peer[0], "ARI", ours[2], peer[2]),
            row(f"GaussianMixture.predict ({name})", size, ours[1], peer[1], "ARI", ours[2], peer[2]),
        ]
    return rows


def memory_cases():
    def peer():
        return PeerGaussianMixture and PeerGaussianMixture(n_components=2, covariance_type="full", tol=1e-3)

    return [
        memory_case("GaussianMixture(k=2).fit (wide)", f"{n}x{d}", lambda n=n, d=d: wide_data(n, d),
                    lambda: core.GaussianMixture(n_components=2), peer, call=lambda m, X, y: m.fit(X))
        for n, d in WIDE_SHAPES
    ]


def naive_bayes_rows(repeats):
    X, y, X_test, y_test = naive_bayes_data()
    size = f"{X.shape[0]}x{X.shape[1]}"
    test_size = f"{X_test.shape[0]}x{X_test.shape[1]}"
    ours = core.GaussianNB()
    ours_fit, _ = best_time(lambda: ours.fit(X, y), repeats)
    ours_predict, predicted = best_time(lambda: ours.predict(X_test), repeats)
    ours_quality = float(np.mean(predicted == y_test))
    peer_fit = peer_predict = peer_quality = None
    if PeerGaussianNB is not None:
        peer = PeerGaussianNB()
        peer_fit, _ = best_time(lambda: peer.fit(X, y), repeats)
        peer_predict, peer_predicted = best_time(lambda: peer.predict(X_test), repeats)
        peer_quality = float(np.mean(peer_predicted == y_test))
    return [
        row("GaussianNB.fit (10 classes)", size, ours_fit, peer_fit, "accuracy", ours_quality, peer_quality),
        row("GaussianNB.predict", test_size, ours_predict, peer_predict, "accuracy", ours_quality, peer_quality),
    ]


def heavy_tailed_data(n=20_000, d=8, seed=0):
    """Two overlapping classes beside a lognormal(3, 3) column, whose rare huge
    values set the variance of the whole data; a quarter held out."""
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 2, size=n).astype(float)
    X = np.column_stack([rng.lognormal(3, 3, size=n), rng.normal(size=(n, d)) + 0.4 * y[:, None]])
    cut = n * 3 // 4
    return X[:cut], y[:cut], X[cut:], y[cut:]


def wine_data(scale, seed=0):
    X, y = load_wine(return_X_y=True)
    order = np.random.default_rng(seed).permutation(len(y))
    X, y = X[order] * scale, y[order].astype(float)
    cut = len(y) * 7 // 10
    return X[:cut], y[:cut], X[cut:], y[cut:]


def streamed(make, X, y, size, classes):
    """A new model fed the rows in batches of `size`."""
    model = make()
    for at in range(0, len(y), size):
        model.partial_fit(X[at : at + size], y[at : at + size], classes=classes)
    return model


def naive_bayes_stream_rows(repeats):
    cases = [("lognormal column", heavy_tailed_data, size) for size in (20, 200)]
    if load_wine is not None:
        cases += [(f"wine x {scale:g}", lambda scale=scale: wine_data(scale), 1) for scale in (1e-6, 1e-5)]
    rows = []
    for name, data, size in cases:
        X, y, X_test, y_test = data()
        classes = np.unique(y)
        accuracy = lambda model: float(np.mean(model.predict(X_test) == y_test))
        one = core.GaussianNB()
        one.fit(X, y)
        ours_time, ours = best_time(lambda: streamed(core.GaussianNB, X, y, size, classes), repeats)
        peer_time = peer_quality = None
        if PeerGaussianNB is not None:
            peer_time, peer = best_time(lambda: streamed(PeerGaussianNB, X, y, size, classes), repeats)
            peer_quality = accuracy(peer)
        rows.append(row(f"GaussianNB.partial_fit ({name}, batches of {size})", f"{X.shape[0]}x{X.shape[1]}",
                        ours_time, peer_time, f"accuracy (one fit {accuracy(one):.3f})", accuracy(ours),
                        peer_quality))
    return rows


def bench_rows(repeats):
    return mixture_rows(repeats) + naive_bayes_rows(repeats) + naive_bayes_stream_rows(repeats)
