"""Running a script in a fresh interpreter with a chosen worker pool size (the
pool is sized once per process)."""

import os
import subprocess
import sys


def output_with_pool(script, threads):
    """What `script` prints when run with `threads` workers; None: the default size."""
    env = {k: v for k, v in os.environ.items() if k not in ("VELMORAN_NUM_THREADS", "OMP_NUM_THREADS")}
    if threads:
        env["VELMORAN_NUM_THREADS"] = str(threads)
    return subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True).stdout
