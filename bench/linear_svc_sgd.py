"""LinearSVC, SGDRegressor and SGDClassifier against scikit-learn's.

    python bench/run.py linear_svc_sgd

LinearSVC(C=1.0, max_iter=1000, tol=1e-4) fits dense 100,000 x 50 rows and a
compressed-sparse-row 100,000 x 20,000 matrix of 30 entries a row; accuracy on
held-out rows; the tall rows fit 100,000 x 100, 300,000 x 20 and 100,000 x 50
logistic-labelled rows at C = n against scikit-learn's C=1, once each; the
small-C rows fit standardised digits and breast cancer just above the C bound,
quality the training accuracy; the word-count rows fit 4,000 documents x 1,000 terms of dense
counts (two topics, 1,000 documents held out), LinearSVC beside this module's
LogisticRegression, each against scikit-learn's own. The SGD rows time one partial_fit pass over 1,000,000 x 50 rows
with a constant step 0.01 and alpha 1e-4; quality is R² or accuracy on held-out
rows after 5 passes. The SGDRegressor.fit row times whole fits on the same rows
at the default max_iter and tol, each side in a process of its own, so that its
memory columns hold the peak resident memory the fit added to that process (the
peer shuffles the rows; both stop on their own). The methods differ:
scikit-learn's LinearSVC solves the dual by coordinate descent, ours runs
full-batch subgradient descent.
"""

import json
import subprocess
import sys
import time

import numpy as np

import velmoran._core as core
from run import _status_kb, best_time, row
from tree import accuracy, r2

try:
    import scipy.sparse
    from sklearn import linear_model as peer_linear
    from sklearn import svm as peer_svm
except ImportError:  # the peer is optional
    peer_linear = peer_svm = None

N_SVC, N_SGD, N_TEST, N_FEATURES = 100_000, 1_000_000, 20_000, 50
SPARSE_COLS, SPARSE_PER_ROW = 20_000, 30


def dense(rows, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows + N_TEST, N_FEATURES))
    score = X @ rng.normal(size=N_FEATURES) + 0.5 * rng.normal(size=len(X))
    return X, score


def sparse(seed=1):
    rng = np.random.default_rng(seed)
    n = N_SVC + N_TEST
    indices = np.sort(np.stack([rng.choice(SPARSE_COLS, SPARSE_PER_ROW, replace=False) for _ in range(n)]), axis=1)
    data = rng.normal(size=(n, SPARSE_PER_ROW))
    weights = rng.normal(size=SPARSE_COLS)
    score = (data * weights[indices]).sum(axis=1)
    return data.ravel(), indices.ravel().astype(np.uint64), (score > 0).astype(float)


def split_csr(data, indices, start, stop):
    lo, hi = start * SPARSE_PER_ROW, stop * SPARSE_PER_ROW
    indptr = np.arange(0, hi - lo + 1, SPARSE_PER_ROW, dtype=np.uint64)
    return data[lo:hi], indices[lo:hi], indptr, stop - start, SPARSE_COLS


def linear_svc_rows(repeats):
    rows = []
    X, score = dense(N_SVC, 0)
    y = (score > 0).astype(float)
    Xtr, Xte, ytr, yte = X[:N_SVC], X[N_SVC:], y[:N_SVC], y[N_SVC:]
    settings = dict(C=1.0, max_iter=1000, tol=1e-4)
    ours = core.LinearSVC(**settings)
    ours_fit, _ = best_time(lambda: ours.fit(Xtr, ytr), repeats)
    ours_q = accuracy(yte, ours.predict(Xte))
    peer_fit = peer_q = None
    if peer_svm:
        theirs = peer_svm.LinearSVC(**settings)
        peer_fit, _ = best_time(lambda: theirs.fit(Xtr, ytr), repeats)
        peer_q = accuracy(yte, theirs.predict(Xte))
    rows.append(row("LinearSVC.fit", f"{N_SVC}x{N_FEATURES}", ours_fit, peer_fit, "accuracy", ours_q, peer_q))

    data, indices, y = sparse()
    train = split_csr(data, indices, 0, N_SVC)
    test = split_csr(data, indices, N_SVC, N_SVC + N_TEST)
    ours = core.LinearSVC(**settings)
    ours_fit, _ = best_time(lambda: ours.fit_sparse(*train, y[:N_SVC]), repeats)
    ours_q = accuracy(y[N_SVC:], ours.predict_sparse(*test))
    peer_fit = peer_q = None
    if peer_svm:
        def matrix(args):
            d, i, p, r, c = args
            return scipy.sparse.csr_matrix((d, i.astype(np.int64), p.astype(np.int64)), shape=(r, c))
        Str, Ste = matrix(train), matrix(test)
        theirs = peer_svm.LinearSVC(**settings)
        peer_fit, _ = best_time(lambda: theirs.fit(Str, y[:N_SVC]), repeats)
        peer_q = accuracy(y[N_SVC:], theirs.predict(Ste))
    rows.append(row("LinearSVC.fit_sparse", f"{N_SVC}x{SPARSE_COLS}", ours_fit, peer_fit, "accuracy", ours_q, peer_q))
    # What help() offers instead on such rows (no peer: scikit-learn's LinearSVC is the row above).
    logistic = core.LogisticRegression()
    logistic_fit, _ = best_time(lambda: logistic.fit_sparse(*train, y[:N_SVC]), repeats)
    rows.append(row("LogisticRegression.fit_sparse, same rows", f"{N_SVC}x{SPARSE_COLS}", logistic_fit, None,
                    "accuracy", accuracy(y[N_SVC:], logistic.predict_sparse(*test)), None))
    return rows


def tall_svc_rows():
    """LinearSVC at C = n (the usual C=1, as help() says) on tall logistic-labelled rows, against
    scikit-learn's LinearSVC(C=1.0); one fit per side (every pass of ours runs)."""
    rows = []
    for n, d in ((100_000, 100), (300_000, 20), (100_000, 50)):
        rng = np.random.default_rng(d)
        X = rng.normal(size=(n + N_TEST, d))
        score = X @ rng.normal(size=d) / np.sqrt(d)
        y = (rng.random(len(X)) < 1.0 / (1.0 + np.exp(-3.0 * score))).astype(float)
        Xtr, Xte, ytr, yte = X[:n], X[n:], y[:n], y[n:]
        ours = core.LinearSVC(C=float(n))
        ours_fit, _ = best_time(lambda: ours.fit(Xtr, ytr), 1, warm_up=False)
        peer_fit = peer_q = None
        if peer_svm:
            theirs = peer_svm.LinearSVC(C=1.0)
            peer_fit, _ = best_time(lambda: theirs.fit(Xtr, ytr), 1, warm_up=False)
            peer_q = accuracy(yte, theirs.predict(Xte))
        rows.append(row("LinearSVC.fit tall, C=n", f"{n}x{d}", ours_fit, peer_fit, "accuracy",
                        accuracy(yte, ours.predict(Xte)), peer_q))
    return rows


def small_c_rows(repeats):
    """LinearSVC at C just above its bound on standardised digits and breast cancer: training
    accuracy beside scikit-learn's LinearSVC with the hinge loss at the matched C / n (whose
    bias is penalised, ours is free)."""
    if peer_svm is None:
        return []
    from sklearn import datasets

    rows = []
    for name, C in (("digits", 0.0055), ("breast_cancer", 0.0051)):
        X, y = getattr(datasets, f"load_{name}")(return_X_y=True)
        X = (X - X.mean(axis=0)) / np.where(X.std(axis=0) > 0, X.std(axis=0), 1.0)
        y = y.astype(float)
        ours = core.LinearSVC(C=C)
        ours_fit, _ = best_time(lambda: ours.fit(X, y), repeats)
        theirs = peer_svm.LinearSVC(C=C / len(y), loss="hinge", max_iter=20_000)
        peer_fit, _ = best_time(lambda: theirs.fit(X, y), repeats)
        rows.append(row(f"LinearSVC.fit {name}, C={C}", f"{len(y)}x{X.shape[1]}", ours_fit, peer_fit, "train acc",
                        accuracy(y, ours.predict(X)), accuracy(y, theirs.predict(X))))
    return rows


def word_counts(docs=5_000, terms=1_000, seed=0):
    """Term counts of documents from two topics: Zipf-like word frequencies, each
    topic using its own twentieth of the vocabulary three times as often."""
    rng = np.random.default_rng(seed)
    y = (rng.random(docs) < 0.5).astype(float)
    frequency = np.tile(1.0 / np.arange(1, terms + 1), (2, 1))
    topical = rng.choice(terms, terms // 10, replace=False)
    frequency[0, topical[: terms // 20]] *= 3.0
    frequency[1, topical[terms // 20:]] *= 3.0
    frequency /= frequency.sum(axis=1, keepdims=True)
    X = np.stack([rng.multinomial(rng.integers(50, 200), frequency[int(label)]) for label in y]).astype(float)
    return X[:4_000], X[4_000:], y[:4_000], y[4_000:]


def word_count_rows(repeats):
    Xtr, Xte, ytr, yte = word_counts()
    rows = []
    for name, ours, peer in (("LinearSVC", core.LinearSVC, peer_svm and peer_svm.LinearSVC),
                             ("LogisticRegression", core.LogisticRegression,
                              peer_linear and peer_linear.LogisticRegression)):
        model = ours()
        ours_fit, _ = best_time(lambda: model.fit(Xtr, ytr), repeats)
        ours_q = accuracy(yte, model.predict(Xte))
        peer_fit = peer_q = None
        if peer:
            theirs = peer()
            peer_fit, _ = best_time(lambda: theirs.fit(Xtr, ytr), repeats)
            peer_q = accuracy(yte, theirs.predict(Xte))
        rows.append(row(f"{name}.fit word counts", f"{len(Xtr)}x{Xtr.shape[1]}", ours_fit, peer_fit, "accuracy",
                        ours_q, peer_q))
    return rows


def sgd_row(name, ours, theirs, Xtr, ytr, Xte, yte, metric, score, repeats, peer_kwargs):
    ours_pass, _ = best_time(lambda: ours.partial_fit(Xtr, ytr), repeats)
    fresh = type(ours)()
    for _ in range(5):
        fresh.partial_fit(Xtr, ytr)
    ours_q = score(yte, fresh.predict(Xte))
    peer_pass = peer_q = None
    if theirs is not None:
        peer_pass, _ = best_time(lambda: theirs.partial_fit(Xtr, ytr, **peer_kwargs), repeats)
        fresh = type(theirs)(**theirs.get_params())
        for _ in range(5):
            fresh.partial_fit(Xtr, ytr, **peer_kwargs)
        peer_q = score(yte, fresh.predict(Xte))
    return row(f"{name}.partial_fit", f"{len(Xtr)}x{Xtr.shape[1]}", ours_pass, peer_pass, metric, ours_q, peer_q)


def sgd_rows(repeats):
    X, score = dense(N_SGD, 2)
    Xtr, Xte = X[:N_SGD], X[N_SGD:]
    settings = dict(learning_rate="constant", eta0=0.01, alpha=1e-4)
    rows = [sgd_row("SGDRegressor", core.SGDRegressor(), peer_linear.SGDRegressor(**settings) if peer_linear else None,
                    Xtr, score[:N_SGD], Xte, score[N_SGD:], "r2", r2, repeats, {})]
    y = (score > 0).astype(float)
    rows.append(sgd_row("SGDClassifier", core.SGDClassifier(),
                        peer_linear.SGDClassifier(loss="log_loss", **settings) if peer_linear else None,
                        Xtr, y[:N_SGD], Xte, y[N_SGD:], "accuracy", accuracy, repeats, {"classes": [0.0, 1.0]}))
    return rows


def sgd_regressor_fit(side, repeats):
    """One side's SGDRegressor fits on the 1,000,000 rows, in this process: the best time, the held-out R² and
    the peak resident memory (MB) the first fit added above the data and imports."""
    X, score = dense(N_SGD, 2)
    Xtr, Xte, ytr, yte = X[:N_SGD], X[N_SGD:], score[:N_SGD], score[N_SGD:]
    if side == "ours":
        make = core.SGDRegressor
    else:
        make = lambda: peer_linear.SGDRegressor(learning_rate="constant", eta0=0.01, alpha=1e-4, random_state=0)
    with open("/proc/self/clear_refs", "w") as refs:  # start the peak over from what the process holds now
        refs.write("5")
    before = _status_kb("VmRSS")
    seconds = float("inf")
    for run in range(max(repeats, 1)):
        model = make()
        start = time.perf_counter()
        model.fit(Xtr, ytr)
        seconds = min(seconds, time.perf_counter() - start)
        if run == 0:
            mb = (_status_kb("VmHWM") - before) / 1024
    return {"seconds": seconds, "r2": r2(yte, model.predict(Xte)), "mb": mb}


def sgd_regressor_fit_row(repeats):
    def side(name):
        args = [sys.executable, __file__, "--sgd-regressor-fit", name, str(repeats)]
        done = subprocess.run(args, capture_output=True, text=True, check=True)
        return json.loads(done.stdout.splitlines()[-1])

    ours = side("ours")
    peer = side("peer") if peer_linear else None
    return row("SGDRegressor.fit", f"{N_SGD}x{N_FEATURES}", ours["seconds"], peer and peer["seconds"], "r2",
               ours["r2"], peer and peer["r2"], ours["mb"], peer and peer["mb"])


def bench_rows(repeats):
    return (linear_svc_rows(repeats) + tall_svc_rows() + small_c_rows(repeats) + word_count_rows(repeats)
            + sgd_rows(repeats) + [sgd_regressor_fit_row(repeats)])


if __name__ == "__main__":  # one side of the SGDRegressor.fit row, run by sgd_regressor_fit_row
    if sys.argv[1] == "--sgd-regressor-fit":
        print(json.dumps(sgd_regressor_fit(sys.argv[2], int(sys.argv[3]))))
