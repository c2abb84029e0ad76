"""Decomposition, cross decomposition and ALS against their usual peers.

    python bench/run.py decomposition

PCA, DictionaryLearning and PLSRegression against scikit-learn's; ALS against
implicit's alternating least squares (time per sweep, precision@10 on held-out
ratings, ours scored from the factors in its state record). scikit-learn's
PLSRegression with 50 components takes minutes on this size: it is timed by
one run, without a warm-up. PLSRegression also runs on wide data (fewer rows
than columns) beside scikit-learn's default PLSRegression, which fits 2 latent
components where ours fits the minimum-norm least squares: the times compare
the two fits, the held-out R^2 what each gives (--memory: the peak of each fit).
PCA with many components on either side of the switch between the space of the
rows and that of the columns runs beside scikit-learn's full SVD (quality: the
largest relative error of an explained variance against numpy's SVD), and
PLSRegression on tall data, full rank or not, beside numpy's lstsq on the
centred data (quality: held-out R^2).
"""

import struct
import time

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, peer_jobs, row

try:
    from sklearn import cross_decomposition as sk_cross
    from sklearn import decomposition as sk_decomposition
except ImportError:  # the peer is optional
    sk_cross = sk_decomposition = None

try:
    import scipy.sparse
    from implicit.cpu.als import AlternatingLeastSquares
    from threadpoolctl import threadpool_limits
except ImportError:
    AlternatingLeastSquares = None


def decaying_spectrum(n, p, seed=0):
    rng = np.random.default_rng(seed)
    basis, _ = np.linalg.qr(rng.normal(size=(p, p)))
    return (rng.normal(size=(n, p)) * (0.9 ** np.arange(p))) @ basis.T + rng.normal(size=p)


def relative_error(X, rebuilt):
    return float(np.sum((X - rebuilt) ** 2) / np.sum((X - X.mean(axis=0)) ** 2))


def pca_rows(repeats):
    X = decaying_spectrum(200_000, 100)
    size = "200000x100"
    ours = core.PCA(n_components=10)
    fit, _ = best_time(lambda: ours.fit(X), repeats)
    round_trip, rebuilt = best_time(lambda: ours.inverse_transform(ours.transform(X)), repeats)
    ours_ratio, ours_error = float(np.sum(ours.explained_variance_ratio_)), relative_error(X, rebuilt)
    peer_fit = peer_round_trip = peer_ratio = peer_error = None
    if sk_decomposition:
        theirs = sk_decomposition.PCA(n_components=10)
        peer_fit, _ = best_time(lambda: theirs.fit(X), repeats)
        peer_round_trip, rebuilt = best_time(lambda: theirs.inverse_transform(theirs.transform(X)), repeats)
        peer_ratio, peer_error = float(np.sum(theirs.explained_variance_ratio_)), relative_error(X, rebuilt)
    return [
        row("PCA(n_components=10).fit", size, fit, peer_fit, "var ratio", ours_ratio, peer_ratio),
        row("PCA.transform+inverse_transform", size, round_trip, peer_round_trip, "rel err", ours_error, peer_error),
    ]


def low_rank_matrix(n, p, effective_rank, seed=0):
    """As scikit-learn's make_low_rank_matrix (tail_strength 0.5): a bell-shaped spectrum with a fat tail."""
    rng = np.random.default_rng(seed)
    k = min(n, p)
    u, _ = np.linalg.qr(rng.normal(size=(n, k)))
    v, _ = np.linalg.qr(rng.normal(size=(p, k)))
    i = np.arange(k) / effective_rank
    return (u * (0.5 * np.exp(-(i**2)) + 0.5 * np.exp(-0.1 * i))) @ v.T


def variance_error(variances, X):
    """The largest relative error of the explained variances against numpy's SVD."""
    exact = np.linalg.svd(X - X.mean(axis=0), compute_uv=False)[: len(variances)] ** 2 / (len(X) - 1)
    return float(np.max(np.abs(variances - exact) / exact))


MANY_COMPONENTS = ((999, 1_000, 50, 200), (1_000, 1_000, 50, 200), (1_001, 1_000, 50, 200), (2_000, 300, 50, 300))


def many_components_rows(repeats):
    rows = []
    for n, p, rank, k in MANY_COMPONENTS:
        X = low_rank_matrix(n, p, rank)
        ours = core.PCA(n_components=k)
        fit, _ = best_time(lambda: ours.fit(X), repeats)
        peer_fit = peer_error = None
        if sk_decomposition:
            theirs = sk_decomposition.PCA(n_components=k, svd_solver="full")
            peer_fit, _ = best_time(lambda: theirs.fit(X), repeats)
            peer_error = variance_error(theirs.explained_variance_, X)
        rows.append(row(f"PCA(n_components={k}).fit, low rank", f"{n}x{p}", fit, peer_fit, "var err",
                        variance_error(ours.explained_variance_, X), peer_error))
    return rows


def wide_spectra(n, p, seed=0):
    """Far more columns than rows, as spectra or gene panels: 50 latent factors of slowly decaying weight and noise."""
    rng = np.random.default_rng(seed)
    return (rng.normal(size=(n, 50)) * 0.95 ** np.arange(50)) @ rng.normal(size=(50, p)) + 0.5 * rng.normal(size=(n, p))


WIDE_SIZES = ((50, 2_000), (200, 5_000))


def subspace_overlap(components, X):
    """The squared length of the directions' projection on the exact leading subspace of X (their number at best)."""
    exact = np.linalg.svd(X - X.mean(axis=0), full_matrices=False)[2][: len(components)]
    return float(np.sum((components @ exact.T) ** 2))


def wide_pca_rows(repeats):
    rows = []
    for n, p in WIDE_SIZES:
        X = wide_spectra(n, p)
        ours = core.PCA(n_components=10)
        fit, _ = best_time(lambda: ours.fit(X), repeats)
        peer_fit = peer_overlap = None
        if sk_decomposition:
            theirs = sk_decomposition.PCA(n_components=10)
            peer_fit, _ = best_time(lambda: theirs.fit(X), repeats)
            peer_overlap = subspace_overlap(theirs.components_, X)
        ours_overlap = subspace_overlap(ours.components_, X)
        rows.append(row("PCA(n_components=10).fit, wide", f"{n}x{p}", fit, peer_fit, "overlap", ours_overlap, peer_overlap))
    return rows


def wide_pca_memory_case(n, p):
    return memory_case(
        "PCA(n_components=10).fit, wide", f"{n}x{p}", lambda: (wide_spectra(n, p), None),
        lambda: core.PCA(n_components=10), lambda: sk_decomposition and sk_decomposition.PCA(n_components=10),
        call=lambda model, X, y: model.fit(X), metric="overlap",
        score=lambda model: subspace_overlap(model.components_, wide_spectra(n, p)),
    )


def memory_cases():
    return [wide_pca_memory_case(n, p) for n, p in WIDE_SIZES] + [
        wide_pls_memory_case(n, p, threads) for n, p in WIDE_SIZES for threads in (None, 1)
    ]


def sparse_signals(n, p, atoms, per_sample, seed=1):
    rng = np.random.default_rng(seed)
    D = rng.normal(size=(atoms, p))
    codes = np.zeros((n, atoms))
    for code in codes:
        code[rng.choice(atoms, per_sample, replace=False)] = rng.normal(size=per_sample)
    return codes @ D + 0.05 * rng.normal(size=(n, p))


def dictionary_rows(repeats):
    X = sparse_signals(2_000, 64, 32, 5)
    ours = core.DictionaryLearning(n_components=32, max_iter=20, random_state=0)

    def ours_work():
        ours.fit(X)
        return ours.transform(X) @ ours.components_

    fit, rebuilt = best_time(ours_work, repeats)
    ours_error = relative_error(X, rebuilt)
    peer_fit = peer_error = None
    if sk_decomposition:
        theirs = sk_decomposition.DictionaryLearning(
            n_components=32, max_iter=20, transform_algorithm="omp", transform_n_nonzero_coefs=32,
            random_state=0, n_jobs=peer_jobs(),
        )

        def peer_work():
            return theirs.fit(X).transform(X) @ theirs.components_

        peer_fit, rebuilt = best_time(peer_work, repeats)
        peer_error = relative_error(X, rebuilt)
    return [row("DictionaryLearning(32, max_iter=20)+omp", "2000x64", fit, peer_fit, "rel err", ours_error, peer_error)]


def r2(Y, predicted):
    return float(1.0 - np.sum((Y - predicted) ** 2) / np.sum((Y - Y.mean(axis=0)) ** 2))


def pls_rows(repeats):
    rng = np.random.default_rng(2)
    X = rng.normal(size=(120_000, 50)) @ rng.normal(size=(50, 50))
    Y = X @ rng.normal(size=(50, 4)) * 0.1 + rng.normal(size=(120_000, 4))
    X_train, X_test, Y_train, Y_test = X[:100_000], X[100_000:], Y[:100_000], Y[100_000:]
    ours = core.PLSRegression(n_components=50)
    fit, _ = best_time(lambda: ours.fit(X_train, Y_train), repeats)
    ours_quality = r2(Y_test, ours.predict(X_test))
    peer_fit = peer_quality = None
    if sk_cross:
        theirs = sk_cross.PLSRegression(n_components=50, scale=False)
        start = time.perf_counter()
        theirs.fit(X_train, Y_train)
        peer_fit = time.perf_counter() - start
        peer_quality = r2(Y_test, theirs.predict(X_test))
    return [row("PLSRegression(n_components=50).fit", "100000x50", fit, peer_fit, "r2", ours_quality, peer_quality)]


WIDE_HELD_OUT = 200


def wide_regression(n, p, seed=4):
    """n training rows of p columns driven by 5 latent factors with noise, a target driven by the same factors,
    and WIDE_HELD_OUT rows more to score on."""
    rng = np.random.default_rng(seed)
    factors = rng.normal(size=(n + WIDE_HELD_OUT, 5))
    X = factors @ rng.normal(size=(5, p)) + 0.5 * rng.normal(size=(n + WIDE_HELD_OUT, p))
    y = factors @ rng.normal(size=(5, 1)) + 0.1 * rng.normal(size=(n + WIDE_HELD_OUT, 1))
    return X[:n], y[:n], X[n:], y[n:]


def wide_pls_rows(repeats):
    rows = []
    for n, p in WIDE_SIZES:
        X, y, X_test, y_test = wide_regression(n, p)
        ours = core.PLSRegression()
        fit, _ = best_time(lambda: ours.fit(X, y), repeats)
        peer_fit = peer_quality = None
        if sk_cross:
            theirs = sk_cross.PLSRegression()
            peer_fit, _ = best_time(lambda: theirs.fit(X, y), repeats)
            peer_quality = r2(y_test, theirs.predict(X_test).reshape(y_test.shape))
        rows.append(row("PLSRegression().fit, wide", f"{n}x{p}", fit, peer_fit, "r2", r2(y_test, ours.predict(X_test)),
                        peer_quality))
    return rows


def wide_pls_memory_case(n, p, threads):
    return memory_case(
        "PLSRegression().fit, wide", f"{n}x{p}", lambda: wide_regression(n, p)[:2], lambda: core.PLSRegression(),
        lambda: sk_cross and sk_cross.PLSRegression(), threads,
    )


def tall_regression(n, p, kind, seed=5):
    """n training rows of p columns (rows and columns both, 20 % more rows held out) in units of 10, full rank,
    with a full one-hot block of 10 columns, or all one-hot (one category of p a row: rank about 0.63 p), and a
    noisy linear target."""
    rng = np.random.default_rng(seed)
    rows = n + n // 5
    X = rng.normal(size=(rows, p)) * 10.0 + 3.0
    if kind == "one-hot":
        X[:, :10] = np.eye(10)[rng.integers(0, 10, size=rows)]
    elif kind == "all one-hot":
        X = np.eye(p)[rng.integers(0, p, size=rows)]
    y = X @ rng.normal(size=(p, 1)) + rng.normal(size=(rows, 1)) * 5.0
    return X[:n], y[:n], X[n:], y[n:]


def centred_lstsq(X, y):
    x_mean, y_mean = X.mean(axis=0), y.mean(axis=0)
    coef = np.linalg.lstsq(X - x_mean, y - y_mean, rcond=None)[0]
    return lambda Z: (Z - x_mean) @ coef + y_mean


def tall_pls_rows(repeats):
    rows = []
    for size, kind in ((300, "full rank"), (1_000, "full rank"), (1_000, "one-hot"), (300, "all one-hot"),
                       (1_000, "all one-hot")):
        X, y, X_test, y_test = tall_regression(size, size, kind)
        ours = core.PLSRegression()
        fit, _ = best_time(lambda: ours.fit(X, y), repeats)
        peer_fit, peer = best_time(lambda: centred_lstsq(X, y), repeats)
        rows.append(row(f"PLSRegression().fit, tall, {kind} (peer: lstsq)", f"{size}x{size}", fit, peer_fit, "r2",
                        r2(y_test, ours.predict(X_test)), r2(y_test, peer(X_test))))
    return rows


USERS, ITEMS, FACTORS, SWEEPS = 10_000, 4_000, 32, 10


def ratings(seed=3):
    """2 % of a user-by-item matrix rated 1-5, users preferring items near their tastes; 20 % held out."""
    rng = np.random.default_rng(seed)
    tastes, traits = rng.normal(size=(USERS, 8)), rng.normal(size=(ITEMS, 8))
    per_user = int(0.02 * ITEMS)
    train, held_out = np.zeros((USERS, ITEMS)), []
    for u in range(USERS):
        affinity = traits @ tastes[u] + rng.gumbel(size=ITEMS) * 2.0
        items = np.argpartition(-affinity, per_user)[:per_user]
        stars = np.clip(np.round(3 + affinity[items] / 2), 1, 5)
        cut = per_user // 5
        held_out.append(set(items[:cut].tolist()))
        train[u, items[cut:]] = stars[cut:]
    return train, held_out


def factor_matrices(state):
    """The user and item matrices of an ALS state record."""
    offset, matrices = 25, []
    for _ in range(2):
        rows, cols, _ = struct.unpack_from("<QQQ", state, offset + 1)
        start = offset + 25
        matrices.append(np.frombuffer(state, count=rows * cols, offset=start).reshape(rows, cols))
        offset = start + 8 * rows * cols + 1
    return matrices


def precision_at_10(users, items, train, held_out):
    hits = 0
    for first in range(0, USERS, 1000):
        scores = users[first : first + 1000] @ items.T
        scores[train[first : first + 1000] > 0] = -np.inf
        top = np.argpartition(-scores, 10, axis=1)[:, :10]
        hits += sum(len(held_out[first + i] & set(t.tolist())) for i, t in enumerate(top))
    return hits / (10 * USERS)


def als_rows(repeats):
    train, held_out = ratings()
    ours = core.ALS(factors=FACTORS, iterations=SWEEPS, regularization=0.1)
    fit, _ = best_time(lambda: ours.fit(train), repeats)
    ours_quality = precision_at_10(*factor_matrices(ours.__getstate__()), train, held_out)
    peer_fit = peer_quality = None
    if AlternatingLeastSquares:
        user_items = scipy.sparse.csr_matrix(train)
        jobs = peer_jobs()
        # implicit runs its own threads and asks for a one-thread BLAS inside them.
        with threadpool_limits(1, "blas"):
            theirs = AlternatingLeastSquares(
                factors=FACTORS, iterations=SWEEPS, regularization=0.1, num_threads=0 if jobs < 0 else jobs,
                random_state=0,
            )
            peer_fit, _ = best_time(lambda: theirs.fit(user_items, show_progress=False), repeats)
        peer_quality = precision_at_10(theirs.user_factors, theirs.item_factors, train, held_out)
    per_sweep = None if peer_fit is None else peer_fit / SWEEPS
    return [row("ALS(32 factors) per sweep", f"{USERS}x{ITEMS}", fit / SWEEPS, per_sweep, "prec@10", ours_quality, peer_quality)]


def bench_rows(repeats):
    return (pca_rows(repeats) + wide_pca_rows(repeats) + many_components_rows(repeats) + dictionary_rows(repeats)
            + pls_rows(repeats) + wide_pls_rows(repeats) + tall_pls_rows(repeats) + als_rows(repeats))
