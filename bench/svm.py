"""The kernel SVC against scikit-learn's on the same synthetic data.

    python bench/run.py svm

Three overlapping classes of 3,000 training rows each over 20 features, so every
pairwise machine trains on 6,000 rows. Both sides use C=1, the radial basis
kernel and gamma="scale"; with probability=True both calibrate each pair with a
Platt sigmoid (scikit-learn by internal cross-validation, ours on the training
decision values). Our fit computes long kernel rows on the worker pool and is
otherwise serial, like the peer.

The digits rows fit both sides with probability=True on 70 % of scikit-learn's
bundled 8x8 digit images (ten classes, split stratified with seed 0) and score
the other 30 %: accuracy of predict, log-loss of predict_proba.

The mid-size rows fit one machine with C=10 on 9,000 and 12,000 rows of
scikit-learn's make_classification (50 features, 37 informative, 2 % of labels
flipped), standardised, with the polynomial and the radial basis kernel, and
score 2,000 held-out rows. Many examples end strictly between 0 and C there, and
every pass over them asks for their kernel rows again.

    python bench/run.py --memory svm

fits one machine on 20,000 and on 50,000 rows of two overlapping classes over 16
features, and the mid-size problems above, each side alone in a fresh process, at
every thread count and at one: time, held-out accuracy and peak memory. Both
sides compute kernel rows as their solvers ask for them and keep recent ones in a
cache of 200 MB; ours grows it to hold the rows of the examples strictly between 0
and C when they are more, up to a quarter of physical memory.
"""

import warnings

import numpy as np

import velmoran._core as core
from run import best_time, memory_case, row

try:
    from sklearn import datasets
    from sklearn import svm as peer
    from sklearn.model_selection import train_test_split
except ImportError:  # the peer is optional
    peer = None

# Recent scikit-learn versions announce the removal of `probability`; the
# benchmark measures it while it is there.
warnings.filterwarnings("ignore", message=".*probability.*", category=FutureWarning)

PER_CLASS, N_TEST_PER_CLASS, N_FEATURES, N_CLASSES = 3_000, 1_000, 20, 3


def synthetic(seed=0):
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=0.6, size=(N_CLASSES, N_FEATURES))
    rows = PER_CLASS + N_TEST_PER_CLASS
    X = np.vstack([rng.normal(size=(rows, N_FEATURES)) + c for c in centres])
    y = np.repeat(np.arange(N_CLASSES, dtype=float), rows)
    order = rng.permutation(len(y))
    X, y = X[order], y[order]
    split = PER_CLASS * N_CLASSES
    return X[:split], X[split:], y[:split], y[split:]


def accuracy(y, predicted):
    return float(np.mean(y == predicted))


def log_loss(y, proba):
    picked = proba[np.arange(len(y)), y.astype(int)]
    return float(-np.mean(np.log(np.clip(picked, 1e-15, 1.0))))


def digits_rows(repeats):
    if peer is None:  # the data ships with the peer
        return []
    X, y = datasets.load_digits(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y.astype(float), test_size=0.3, random_state=0, stratify=y)
    size = f"{len(X_train)}x{X_train.shape[1]}"
    ours = core.SVC(probability=True)
    theirs = peer.SVC(probability=True, random_state=0)
    ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), repeats)
    peer_fit, _ = best_time(lambda: theirs.fit(X_train, y_train), repeats)
    ours_proba, proba = best_time(lambda: ours.predict_proba(X_test), repeats)
    peer_proba, theirs_proba = best_time(lambda: theirs.predict_proba(X_test), repeats)
    name = "SVC(probability=True) digits"
    return [
        row(f"{name}.fit", size, ours_fit, peer_fit, "accuracy", accuracy(y_test, ours.predict(X_test)),
            accuracy(y_test, theirs.predict(X_test))),
        row(f"{name}.predict_proba", f"{len(X_test)}x{X_test.shape[1]}", ours_proba, peer_proba, "log-loss",
            log_loss(y_test, proba), log_loss(y_test, theirs_proba)),
    ]


def bench_rows(repeats):
    X_train, X_test, y_train, y_test = synthetic()
    size = f"{len(X_train)}x{X_train.shape[1]}"
    test_size = f"{len(X_test)}x{X_test.shape[1]}"
    rows = []
    for probability in (False, True):
        name = f"SVC(probability={probability})"
        ours = core.SVC(C=1.0, kernel="rbf", gamma="scale", probability=probability)
        theirs = peer.SVC(C=1.0, kernel="rbf", gamma="scale", probability=probability, random_state=0) if peer else None
        fit_repeats = max(1, repeats // 3)
        ours_fit, _ = best_time(lambda: ours.fit(X_train, y_train), fit_repeats)
        ours_predict, predicted = best_time(lambda: ours.predict(X_test), repeats)
        ours_accuracy = accuracy(y_test, predicted)
        peer_fit = peer_predict = peer_accuracy = None
        if theirs is not None:
            peer_fit, _ = best_time(lambda: theirs.fit(X_train, y_train), fit_repeats)
            peer_predict, theirs_predicted = best_time(lambda: theirs.predict(X_test), repeats)
            peer_accuracy = accuracy(y_test, theirs_predicted)
        rows.append(row(f"{name}.fit", size, ours_fit, peer_fit, "accuracy", ours_accuracy, peer_accuracy))
        rows.append(row(f"{name}.predict", test_size, ours_predict, peer_predict, "accuracy", ours_accuracy, peer_accuracy))
        if probability:
            ours_proba, proba = best_time(lambda: ours.predict_proba(X_test), repeats)
            peer_proba = peer_loss = None
            if theirs is not None:
                peer_proba, theirs_proba = best_time(lambda: theirs.predict_proba(X_test), repeats)
                peer_loss = log_loss(y_test, theirs_proba)
            rows.append(row(f"{name}.predict_proba", test_size, ours_proba, peer_proba, "log-loss", log_loss(y_test, proba), peer_loss))
    return rows + digits_rows(repeats) + mid_size_rows()


MID_SIZES, MID_TEST_ROWS, MID_KERNELS = (9_000, 12_000), 2_000, ("poly", "rbf")


def mid_size_data(rows):
    """make_classification(rows + held-out rows, 50 features, 37 informative, flip_y=0.02), standardised:
    (X_train, y_train, X_test, y_test)."""
    from sklearn.datasets import make_classification
    from sklearn.preprocessing import StandardScaler

    X, y = make_classification(rows + MID_TEST_ROWS, n_features=50, n_informative=37, flip_y=0.02, random_state=0)
    X = StandardScaler().fit_transform(X)
    y = y.astype(float)
    return X[:rows], y[:rows], X[rows:], y[rows:]


def mid_size_score(model, rows):
    _, _, X_test, y_test = mid_size_data(rows)
    return accuracy(y_test, model.predict(X_test))


def mid_size_rows():
    """One fit each (they last seconds), on the run's thread count."""
    if peer is None:  # the data comes from the peer
        return []
    rows = []
    for n in MID_SIZES:
        X, y, X_test, y_test = mid_size_data(n)
        for kernel in MID_KERNELS:
            ours, theirs = core.SVC(C=10.0, kernel=kernel), peer.SVC(C=10.0, kernel=kernel)
            ours_fit, _ = best_time(lambda: ours.fit(X, y), 1, warm_up=False)
            peer_fit, _ = best_time(lambda: theirs.fit(X, y), 1, warm_up=False)
            rows.append(row(f"SVC(C=10, kernel={kernel!r}).fit", f"{n}x{X.shape[1]}", ours_fit, peer_fit, "accuracy",
                            accuracy(y_test, ours.predict(X_test)), accuracy(y_test, theirs.predict(X_test))))
    return rows


MEMORY_SIZES, MEMORY_FEATURES, MEMORY_TEST_ROWS = (20_000, 50_000), 16, 5_000


def two_classes(rows, seed):
    """Two classes whose centres lie 1 apart along half of the features: held-out accuracy near 0.92."""
    rng = np.random.default_rng(seed)
    y = (rng.random(rows) < 0.5).astype(float)
    X = rng.normal(size=(rows, MEMORY_FEATURES))
    X[:, : MEMORY_FEATURES // 2] += y[:, None]
    return X, y


def memory_cases():
    X_test, y_test = two_classes(MEMORY_TEST_ROWS, seed=1)
    cases = []
    for rows in MEMORY_SIZES:
        for threads in (None, 1):
            cases.append(memory_case(
                "SVC.fit, 2 classes", f"{rows}x{MEMORY_FEATURES}", lambda rows=rows: two_classes(rows, seed=0),
                lambda: core.SVC(), lambda: peer and peer.SVC(), threads, metric="accuracy",
                score=lambda model: accuracy(y_test, model.predict(X_test))))
    if peer is None:
        return cases
    for n in MID_SIZES:
        for kernel in MID_KERNELS:
            for threads in (None, 1):
                cases.append(memory_case(
                    f"SVC(C=10, kernel={kernel!r}).fit", f"{n}x50", lambda n=n: mid_size_data(n)[:2],
                    lambda kernel=kernel: core.SVC(C=10.0, kernel=kernel),
                    lambda kernel=kernel: peer.SVC(C=10.0, kernel=kernel), threads, metric="accuracy",
                    score=lambda model, n=n: mid_size_score(model, n)))
    return cases
