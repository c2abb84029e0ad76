"""LogisticRegression against scikit-learn's.

    python bench/run.py linear_logistic

scikit-learn's LogisticRegression(solver="lbfgs", C=1.0, max_iter=100,
tol=1e-4) minimises our objective times C·n, so both find the same model. Rows:
a dense binary fit on 200,000 x 50 rows; five classes one-vs-rest (theirs
wrapped in OneVsRestClassifier); a compressed-sparse-row 200,000 x 20,000
matrix of 30 entries a row (scipy CSR on their side); and dense and sparse fits
on unscaled columns (floor area in square feet, price in dollars), as users
pass them. Each fit row gives the held-out accuracy, each
predict_proba row the held-out log-loss. A prediction takes about a
millisecond, so it is timed over more repeats than a fit.
"""

import warnings

import numpy as np

import velmoran._core as core
from linear_svc_sgd import SPARSE_COLS, SPARSE_PER_ROW, split_csr
from run import best_time, row
from tree import accuracy

try:
    import scipy.sparse
    from sklearn import linear_model as peer_linear
    from sklearn.multiclass import OneVsRestClassifier
except ImportError:  # the peer is optional
    peer_linear = None

N_TRAIN, N_TEST, N_FEATURES = 200_000, 20_000, 50
N_UNSCALED = 50_000
SETTINGS = dict(C=1.0, max_iter=100, tol=1e-4)
PREDICT_REPEATS = 20


def log_loss(y, proba, classes):
    column = np.searchsorted(classes, y)
    p = np.clip(proba[np.arange(len(y)), column], 1e-15, 1.0)
    return float(-np.mean(np.log(p)))


def dense(classes, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(N_TRAIN + N_TEST, N_FEATURES))
    scores = X @ rng.normal(size=(N_FEATURES, classes)) + rng.normal(size=(len(X), classes))
    y = scores.argmax(axis=1).astype(float) if classes > 1 else (scores[:, 0] > 0).astype(float)
    return X[:N_TRAIN], X[N_TRAIN:], y[:N_TRAIN], y[N_TRAIN:]


def sparse(seed=1):
    rng = np.random.default_rng(seed)
    n = N_TRAIN + N_TEST
    indices = np.sort(np.stack([rng.choice(SPARSE_COLS, SPARSE_PER_ROW, replace=False) for _ in range(n)]), axis=1)
    data = rng.normal(size=(n, SPARSE_PER_ROW))
    score = (data * rng.normal(size=SPARSE_COLS)[indices]).sum(axis=1) + 0.5 * rng.normal(size=n)
    return data.ravel(), indices.ravel().astype(np.uint64), (score > 0).astype(float)


def houses(seed=1):
    """Floor area in square feet and price in dollars, labelled by a noisy price
    above the median."""
    rng = np.random.default_rng(seed)
    n = N_UNSCALED + N_TEST
    area = rng.uniform(800, 5000, n)
    price = area * rng.uniform(150, 350, n) + rng.normal(0, 60000, n)
    X = np.column_stack([area, price])
    y = ((price - np.median(price)) / 1e5 + rng.normal(size=n) > 0).astype(float)
    return X[:N_UNSCALED], X[N_UNSCALED:], y[:N_UNSCALED], y[N_UNSCALED:]


def dense_csr(X):
    rows, cols = X.shape
    indptr = np.arange(0, rows * cols + 1, cols, dtype=np.uint64)
    return X.ravel().copy(), np.tile(np.arange(cols, dtype=np.uint64), rows), indptr, rows, cols


def scipy_csr(args):
    data, indices, indptr, rows, cols = args
    return scipy.sparse.csr_matrix((data, indices.astype(np.int32), indptr.astype(np.int32)), shape=(rows, cols))


def compare(name, cols, repeats, ours_fit, ours_proba, peer_fit, peer_proba, yte):
    """A fit row (held-out accuracy) and a predict_proba row (held-out log-loss)."""
    classes = np.unique(yte)
    fit_s, _ = best_time(ours_fit, repeats)
    proba_s, proba = best_time(ours_proba, max(repeats, PREDICT_REPEATS))
    ours_acc, ours_loss = accuracy(yte, classes[proba.argmax(axis=1)]), log_loss(yte, proba, classes)
    peer_fit_s = peer_proba_s = peer_acc = peer_loss = None
    if peer_linear:
        peer_fit_s, _ = best_time(peer_fit, repeats)
        peer_proba_s, proba = best_time(peer_proba, max(repeats, PREDICT_REPEATS))
        peer_acc, peer_loss = accuracy(yte, classes[proba.argmax(axis=1)]), log_loss(yte, proba, classes)
    return [row(f"{name}.fit", f"{N_TRAIN}x{cols}", fit_s, peer_fit_s, "accuracy", ours_acc, peer_acc),
            row(f"{name}.predict_proba", f"{N_TEST}x{cols}", proba_s, peer_proba_s, "log-loss", ours_loss, peer_loss)]


def dense_rows(name, classes, repeats):
    Xtr, Xte, ytr, yte = dense(classes, seed=classes)
    ours = core.LogisticRegression(**SETTINGS)
    theirs = None
    if peer_linear:
        theirs = peer_linear.LogisticRegression(solver="lbfgs", **SETTINGS)
        if classes > 2:
            theirs = OneVsRestClassifier(theirs)
    return compare(name, N_FEATURES, repeats, lambda: ours.fit(Xtr, ytr),
                   lambda: ours.predict_proba(Xte), lambda: theirs.fit(Xtr, ytr),
                   lambda: theirs.predict_proba(Xte), yte)


def sparse_rows(repeats):
    data, indices, y = sparse()
    train, test = split_csr(data, indices, 0, N_TRAIN), split_csr(data, indices, N_TRAIN, N_TRAIN + N_TEST)
    ours = core.LogisticRegression(**SETTINGS)
    theirs = peer_linear.LogisticRegression(solver="lbfgs", **SETTINGS) if peer_linear else None
    Str, Ste = (scipy_csr(train), scipy_csr(test)) if peer_linear else (None, None)
    return compare("LogisticRegression sparse", SPARSE_COLS, repeats,
                   lambda: ours.fit_sparse(*train, y[:N_TRAIN]), lambda: ours.predict_proba_sparse(*test),
                   lambda: theirs.fit(Str, y[:N_TRAIN]), lambda: theirs.predict_proba(Ste), y[N_TRAIN:])


def unscaled_rows(repeats):
    """Fit rows only: accuracy held out."""
    Xtr, Xte, ytr, yte = houses()
    size = f"{N_UNSCALED}x{Xtr.shape[1]}"
    ours, ours_sparse = core.LogisticRegression(**SETTINGS), core.LogisticRegression(**SETTINGS)
    train, test = dense_csr(Xtr), dense_csr(Xte)
    fit_s, _ = best_time(lambda: ours.fit(Xtr, ytr), repeats)
    sparse_s, _ = best_time(lambda: ours_sparse.fit_sparse(*train, ytr), repeats)
    acc, sparse_acc = accuracy(yte, ours.predict(Xte)), accuracy(yte, ours_sparse.predict_sparse(*test))
    peer_s = peer_sparse_s = peer_acc = peer_sparse_acc = None
    if peer_linear:
        warnings.filterwarnings("ignore", message=".*failed to converge.*")  # theirs says so on unscaled columns
        theirs = peer_linear.LogisticRegression(solver="lbfgs", **SETTINGS)
        Str, Ste = scipy_csr(train), scipy_csr(test)
        peer_s, _ = best_time(lambda: theirs.fit(Xtr, ytr), repeats)
        peer_acc = accuracy(yte, theirs.predict(Xte))
        peer_sparse_s, _ = best_time(lambda: theirs.fit(Str, ytr), repeats)
        peer_sparse_acc = accuracy(yte, theirs.predict(Ste))
    return [row("LogisticRegression unscaled.fit", size, fit_s, peer_s, "accuracy", acc, peer_acc),
            row("LogisticRegression unscaled sparse.fit", size, sparse_s, peer_sparse_s, "accuracy", sparse_acc,
                peer_sparse_acc)]


def bench_rows(repeats):
    return (dense_rows("LogisticRegression binary", 1, repeats) + dense_rows("LogisticRegression 5-class", 5, repeats)
            + sparse_rows(repeats) + unscaled_rows(repeats))
