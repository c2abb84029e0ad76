"""Every class gives the same bits on any pool size and any CPU set: fitted and read
on data past every block size of the core (pool_bits.py), in fresh processes."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import UNDER_SANITIZER
from pool_bits import SIZES, Sizes
from registry import ENTRIES

TESTS = Path(__file__).parent
# Equal bits are a property of the release build; the sanitizer builds would run these
# fits many times slower and find nothing the protocol tests do not.
pytestmark = pytest.mark.skipif(UNDER_SANITIZER, reason="checked on the release build")
POOLS = (1, 2, 3, 8)


def _environment(threads):
    env = {k: v for k, v in os.environ.items() if k not in ("VELMORAN_NUM_THREADS", "OMP_NUM_THREADS")}
    if threads:
        env["VELMORAN_NUM_THREADS"] = str(threads)
    return env


def _two_cpus():
    """taskset's command prefix that keeps a process on two of the CPUs it may run on, or None."""
    cpus = sorted(os.sched_getaffinity(0))
    if shutil.which("taskset") is None or len(cpus) < 2:
        return None
    return ["taskset", "-c", f"{cpus[0]},{cpus[1]}"]


@pytest.fixture(scope="module")
def digests():
    """By run ("pool N", "two CPUs"): every class's digests. The runs go at once,
    each over every class."""
    command = [sys.executable, str(TESTS / "pool_bits.py")]
    runs = {f"pool {threads}": (command, _environment(threads)) for threads in POOLS}
    if _two_cpus():
        # No setting: the pool takes its size from the CPUs the process may run on.
        runs["two CPUs"] = (_two_cpus() + command, _environment(None))
    started = {name: subprocess.Popen(args, env=env, cwd=TESTS, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True) for name, (args, env) in runs.items()}
    found = {}
    for name, process in started.items():
        out, err = process.communicate()
        assert process.returncode == 0, f"{name}: {err}"
        found[name] = json.loads(out)
    return found


def test_every_class_is_fitted_here_or_says_why_not():
    assert set(SIZES) == {entry.name for entry in ENTRIES}
    assert all(isinstance(s, Sizes) or (isinstance(s, str) and s) for s in SIZES.values())


@pytest.mark.parametrize("run", [f"pool {threads}" for threads in POOLS[1:]] + ["two CPUs"])
def test_same_bits_as_on_one_thread(digests, run):
    if run not in digests:
        pytest.skip("taskset is missing or the process may run on one CPU only")
    one = digests["pool 1"]
    assert digests[run].keys() == one.keys()
    differing = sorted(key for key in one if digests[run][key] != one[key])
    assert not differing, f"{run} differs from one thread in {differing}"
