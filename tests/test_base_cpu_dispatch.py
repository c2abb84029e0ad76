"""The kernels' variants for each vector unit give the same bits: every estimator
with a dispatched kernel, run with the choice capped at AVX2 and at baseline
x86-64, matches the run with the widest unit the processor offers. Where the
processor lacks a unit the capped runs repeat the same variant."""
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import hashlib
import numpy as np
import velmoran._core as core

rng = np.random.default_rng(7)
digest = hashlib.sha256()

def add(*values):
    for v in values:
        digest.update(v if isinstance(v, bytes) else np.ascontiguousarray(np.asarray(v, dtype=float)).tobytes())

def fitted(model, *args):
    model.fit(*args)
    return model

# Odd widths and row counts leave every kernel a tail.
X = rng.normal(size=(1531, 37)) * rng.random(37) * 5 + rng.normal(size=37)
Y = rng.normal(size=(203, 37))
y = X @ rng.normal(size=37) + rng.normal(size=1531)
labels = (y > np.median(y)).astype(float)

pca = fitted(core.PCA(n_components=5), X)
add(pca.__getstate__(), pca.inverse_transform(pca.transform(X)))
wide = fitted(core.PCA(n_components=3), rng.normal(size=(301, 133)))
add(wide.__getstate__())
for metric in ("cosine", "manhattan"):
    add(core.pairwise_distances(X[:301], Y, metric))
# 201 rows of Y, unlike 203, take cosine's products through its own kernel.
add(core.pairwise_distances(X[:301], Y[:201], "cosine"))
add(fitted(core.KMeans(7, 30, 1e-6, 2, 0), X).__getstate__())
# More centres than one panel holds, and the assignment without second distances.
kmeans = fitted(core.KMeans(19, 30, 1e-6, 1, 0), X)
add(kmeans.__getstate__(), kmeans.predict(Y))
knn = fitted(core.KNeighborsClassifier(5, "uniform", "brute"), X, labels.astype(np.int64))
add(knn.predict(Y), *knn.kneighbors(Y, 7))
store = core.VectorStore(X)
for q in Y[:20]:
    add(*store.search(q, 9))
# The kernel rows of the solver's cache, through the calibrated probabilities.
for kernel in ("rbf", "poly"):
    add(fitted(core.SVC(kernel=kernel, gamma="scale", probability=True), X[:400], labels[:400]).predict_proba(Y))
for model in (core.LinearRegression(), core.Ridge(alpha=0.5), core.Lasso(alpha=0.01)):
    add(fitted(model, X, y).__getstate__(), model.predict(np.asfortranarray(Y)))
# A column a hair from the first, which y follows: least squares from a QR factor.
e = rng.normal(size=len(X))
add(fitted(core.LinearRegression(), np.c_[X, X[:, 0] + 1e-6 * e], y + e).__getstate__())
# The NaN-skipping column means, on rows and down the columns of F order and of a slice.
gappy = np.where(rng.random(X.shape) < 0.05, np.nan, X)
states = [fitted(core.LinearRegression(), layout, y).__getstate__()
          for layout in (gappy, np.asfortranarray(gappy), np.asfortranarray(np.repeat(gappy, 2, axis=1))[:, ::2])]
assert states[1] == states[0] and states[2] == states[0], "the layouts of one X fit apart"
add(states[0])
logistic = fitted(core.LogisticRegression(), X, labels)
add(logistic.__getstate__(), logistic.predict_proba(Y))
boosting = fitted(core.HistGradientBoostingRegressor(8, 0.1, 5, 0), X, y)
add(boosting.__getstate__(), boosting.predict(Y))
add(fitted(core.MLPClassifier([17], learning_rate=0.5, max_iter=3), X[:300], labels[:300]).__getstate__())
print(digest.hexdigest())
"""


def run_capped(level):
    env = {k: v for k, v in os.environ.items() if k != "VELMORAN_CPU_LEVEL"}
    if level:
        env["VELMORAN_CPU_LEVEL"] = level
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, check=True).stdout


@pytest.fixture(scope="module")
def widest():
    return run_capped(None)


@pytest.mark.parametrize("level", ["avx2", "baseline", "something else"])
def test_a_capped_choice_gives_the_same_bits(widest, level):
    assert run_capped(level) == widest
