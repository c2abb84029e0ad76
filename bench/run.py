"""Benchmarks against the libraries users would otherwise pick.

    python bench/run.py [--threads N] [area ...]

Each area is a script bench/<area>.py offering `bench_rows(repeats)`, a list of
rows made with `row` below; with no area named, every area runs. All rows land
in one shared table: times are the best of a few repeats after a warm-up, the
ratio is our time / peer time (below 1: we are faster), quality is each side's
score on the same held-out data. Peers are optional (pip install .[bench]); a
missing one leaves its columns empty.
"""

import argparse
import importlib
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent


def best_time(work, repeats):
    """Best wall time of `work()` over `repeats` runs after one warm-up run; returns (seconds, last result)."""
    result = work()
    best = float("inf")
    for _ in range(repeats):
        result = None  # a large result is freed before the next run, not held beside it
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best, result


def row(name, size, ours, peer, metric, ours_quality, peer_quality):
    return {
        "name": name,
        "size": size,
        "ours": ours,
        "peer": peer,
        "metric": metric,
        "ours_quality": ours_quality,
        "peer_quality": peer_quality,
    }


def peer_jobs():
    """The peers' n_jobs for the thread count both sides run on (-1: every CPU)."""
    return int(os.environ.get("VELMORAN_NUM_THREADS", "-1"))


def areas():
    return sorted(p.stem for p in HERE.glob("*.py") if p.stem != "run")


def print_table(rows):
    header = f"{'estimator':<46} {'size':>12} {'ours s':>9} {'peer s':>9} {'ratio':>7} {'metric':>9} {'ours q':>8} {'peer q':>8}"
    print(header)
    print("-" * len(header))
    for r in rows:
        peer = "" if r["peer"] is None else f"{r['peer']:.4f}"
        ratio = "" if r["peer"] is None else f"{r['ours'] / r['peer']:.2f}"
        ours_q = "" if r["ours_quality"] is None else f"{r['ours_quality']:.4f}"
        peer_q = "" if r["peer_quality"] is None else f"{r['peer_quality']:.4f}"
        print(
            f"{r['name']:<46} {r['size']:>12} {r['ours']:>9.4f} {peer:>9} {ratio:>7} {r['metric']:>9} {ours_q:>8} {peer_q:>8}"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("areas", nargs="*", help=f"areas to run (default: all of {', '.join(areas())})")
    parser.add_argument("--threads", type=int, help="worker threads on both sides (default: every CPU)")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    if args.threads:
        # Read when the pools start, so set before anything imports them.
        for name in ("VELMORAN_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS"):
            os.environ[name] = str(args.threads)
    sys.path.insert(0, str(HERE))
    rows = []
    for area in args.areas or areas():
        rows += importlib.import_module(area).bench_rows(args.repeats)
    print_table(rows)


if __name__ == "__main__":
    main()
