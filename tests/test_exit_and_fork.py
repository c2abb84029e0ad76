"""The process around the calls: exiting while daemon threads are inside the
module, and forking while other threads hold objects.

Each case runs a script in a fresh interpreter, so that its exit and its forks
involve only the threads it starts.
"""

import os
import subprocess
import sys

import pytest

from conftest import UNDER_SANITIZER

TESTS = os.path.dirname(os.path.abspath(__file__))
RUNS = 2 if UNDER_SANITIZER else 5


def run_scripts(script, count):
    """Runs `count` copies of `script` at once; their (exit status, stdout, stderr)."""
    env = dict(os.environ, PYTHONPATH=TESTS)
    procs = [
        subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
        for _ in range(count)
    ]
    return [(p.returncode, out, err) for p in procs for out, err in [p.communicate(timeout=600)]]


# ---- exit while daemon threads are inside the module ------------------------------------------

# Daemon threads call call(i) over and over; the main thread prints and returns
# while they are inside the module, many of them between releasing the
# interpreter lock and taking it back, or inside a Python estimator's method.
EXIT_SCRIPT = """
import threading, time
import numpy as np
import velmoran._core as core

rng = np.random.default_rng(0)
X = rng.normal(size=(2000, 6))
y = X[:, 0] + 0.1 * rng.normal(size=2000)
threads = 8
{setup}
started = threading.Barrier(threads + 1)

def loop(i):
    call(i)
    started.wait(timeout=300)
    while True:
        call(i)

for i in range(threads):
    threading.Thread(target=loop, args=(i,), daemon=True).start()
started.wait(timeout=300)
time.sleep(0.05)
for line in range(3):
    print("main", line)
"""

# A Python estimator for the meta-estimators, releasing the lock inside its fit.
LEAST_SQUARES = """
class LeastSquares:
    def fit(self, X, y):
        A = np.c_[X, np.ones(len(X))]
        for _ in range(20):
            self.coef = np.linalg.lstsq(A, y, rcond=None)[0]
            time.sleep(0)
        return self

    def partial_fit(self, X, y):
        return self.fit(X, y)

    def predict(self, X):
        return np.c_[X, np.ones(len(X))] @ self.coef

    def set_params(self, params):
        return self

    def score(self, X, y):
        return -float(np.mean((self.predict(X) - y) ** 2))
"""

EXIT_CASES = {
    "forest predict": """
model = core.RandomForestRegressor(n_estimators=20, random_state=0)
model.fit(X, y)
call = lambda i: model.predict(X)
""",
    "linear predict": """
model = core.Ridge()
model.fit(X[:50, :4], y[:50])
call = lambda i: model.predict(X[:50, :4])
""",
    "KMeans fit": """
call = lambda i: core.KMeans(n_clusters=8, random_state=0).fit(X)
""",
    "pairwise_distances": """
call = lambda i: core.pairwise_distances(X[:400], X[:400], "manhattan")
""",
    "MultiOutputRegressor callback": LEAST_SQUARES
    + """
call = lambda i: core.MultiOutputRegressor(LeastSquares()).fit(X, np.c_[y, -y, 2 * y])
""",
    "SuccessiveHalvingSearchCV callback": LEAST_SQUARES
    + """
grid = [{"a": a} for a in (1.0, 2.0, 3.0)]
call = lambda i: core.SuccessiveHalvingSearchCV(LeastSquares(), grid, min_resources=200).fit(X, y)
""",
    # Every registered class read as its registry entry reads it, one thread per class.
    "every class": """
from registry import ENTRIES
models = [(entry, entry.fitted()) for entry in ENTRIES]
threads = len(models)
call = lambda i: models[i][0].use(models[i][1])
""",
}


@pytest.mark.parametrize("case", EXIT_CASES)
def test_exit_while_daemon_threads_are_inside_calls(case):
    script = EXIT_SCRIPT.format(setup=EXIT_CASES[case])
    for status, out, err in run_scripts(script, RUNS):
        assert status == 0, err[-3000:]
        assert out == "main 0\nmain 1\nmain 2\n"


# ---- fork while other threads hold objects -------------------------------------------------------

# The address sanitizer's allocator keeps its locks through a fork: a child forked while
# another thread allocates waits on that lock for good.
fork_with_threads = pytest.mark.skipif(UNDER_SANITIZER, reason="the sanitizer's allocator can hang a forked child")

# Readers keep predicting with one model (each holding its borrow while it runs
# without the interpreter lock); the main thread forks right after a refit was
# refused for them. Each child, which has none of the readers, refits the model
# and reads it.
FORK_WHILE_READING = """
import os, threading
import numpy as np
import velmoran._core as core

rng = np.random.default_rng(0)
X = rng.normal(size=(3000, 6))
y = X[:, 0] + 0.1 * rng.normal(size=3000)
model = core.RandomForestRegressor(n_estimators=10, random_state=0)
model.fit(X, y)
stop = threading.Event()
started = threading.Barrier(5)

def read():
    model.predict(X)
    started.wait()
    while not stop.is_set():
        try:
            model.predict(X)
        except RuntimeError:  # the parent's refit got in
            pass

readers = [threading.Thread(target=read) for _ in range(4)]
for t in readers:
    t.start()
started.wait(timeout=300)
forks = 0
while forks < {forks}:
    try:
        model.fit(X[:100], y[:100])
        continue
    except RuntimeError:
        pass
    forks += 1
    pid = os.fork()
    if pid == 0:
        try:
            model.fit(X[:500], y[:500])
            model.predict(X)
            os._exit(0)
        except RuntimeError as error:
            os.write(2, (str(error) + "\\n").encode())
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    print(os.waitstatus_to_exitcode(status))
stop.set()
for t in readers:
    t.join()
"""


@fork_with_threads
def test_a_forked_child_refits_a_model_that_readers_of_the_parent_held():
    forks = 10
    [(status, out, err)] = run_scripts(FORK_WHILE_READING.format(forks=forks), 1)
    assert status == 0, err[-3000:]
    assert out.splitlines() == ["0"] * forks, err[-3000:]


# A Python estimator forks inside the meta-estimator's fit: in the child, the
# thread that forked still holds the meta-estimator until its fit returns, and
# gives it back then.
FORK_INSIDE_A_CALL = """
import os
import numpy as np
import velmoran._core as core

X = np.random.default_rng(0).normal(size=(40, 3))
Y = np.c_[X[:, 0], X[:, 1]]
pid = None
held_in_child = None

class Forking:
    def fit(self, X, y):
        global pid, held_in_child
        if pid is None:
            pid = os.fork()
            if pid == 0:
                try:
                    meta.predict(X)
                except RuntimeError as error:
                    held_in_child = str(error)
        self.mean = float(y.mean())
        return self

    def predict(self, X):
        return np.full(len(X), self.mean)

meta = core.MultiOutputRegressor(Forking())
meta.fit(X, Y)
if pid == 0:
    ok = held_in_child == "Already mutably borrowed" and meta.predict(X).shape == (40, 2)
    os._exit(0 if ok else 1)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
"""


@fork_with_threads
def test_a_borrow_of_the_forking_thread_still_counts_in_the_child():
    [(status, out, err)] = run_scripts(FORK_INSIDE_A_CALL, 1)
    assert status == 0, err[-3000:]
    assert out == "0\n"
