"""Benchmarks against the libraries users would otherwise pick.

    python bench/run.py [--threads N] [--memory] [area ...]

An area is a family of the core (src/core/<family>/), benchmarked by the script
bench/<family>.py or by its scripts bench/<family>_<topic>.py, or one script
named alone. Each script offers `bench_rows(repeats)`, a list of rows made with
`row` below; with no area named, every family runs. All rows land in one shared
table: times are the best of a few repeats after a warm-up, the
ratio is our time / peer time (below 1: we are faster), quality is each side's
score on the same held-out data. Peers are optional (pip install .[bench]); a
missing one leaves its columns empty.

With --memory, the scripts' `memory_cases()` run instead (lists made with
`memory_case` below): each fit (or the case's own call) runs alone in a fresh
process, and the table adds its peak resident memory above what the data, the
models and the imports already held, ours and the peer's, with their ratio. The
time columns then show that single call, and the quality columns its score where
the case gives one.
"""

import argparse
import importlib
import json
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
FAMILIES = sorted(p.name for p in (HERE.parent / "src" / "core").iterdir() if p.is_dir())
# The worker-count settings of both sides' pools, read when a pool starts.
THREAD_SETTINGS = ("VELMORAN_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS")


def best_time(work, repeats, warm_up=True):
    """Best wall time of `work()` over `repeats` runs after one warm-up run (none for work that runs for
    minutes, where first-call costs vanish); returns (seconds, last result)."""
    result = work() if warm_up else None
    best = float("inf")
    for _ in range(repeats):
        result = None  # a large result is freed before the next run, not held beside it
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best, result


def row(name, size, ours, peer, metric, ours_quality, peer_quality, ours_mb=None, peer_mb=None):
    return {
        "name": name,
        "size": size,
        "ours": ours,
        "peer": peer,
        "metric": metric,
        "ours_quality": ours_quality,
        "peer_quality": peer_quality,
        "ours_mb": ours_mb,
        "peer_mb": peer_mb,
    }


def memory_case(name, size, data, ours, peer, threads=None, call=None, metric="", score=None):
    """One fit measured for memory. `data()` gives (X, y); `ours()` and `peer()` give unfitted models (`peer`
    None or returning None: no peer). `threads` fixes the worker count of both sides (default: the run's).
    `call(model, X, y)`, when given, is measured instead of the fit (the models then come fitted).
    `score(model)`, when given, scores the fitted model (after the measurement) under the name `metric`."""
    return {"name": name, "size": size, "data": data, "ours": ours, "peer": peer, "threads": threads, "call": call,
            "metric": metric, "score": score}


def _status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"/proc/self/status has no {field}")


def _measure(script, index, side):
    """In a fresh process: one fit (or call) of one side of a memory case; prints its seconds and the peak resident
    memory it added (MB) above the data and imports, as JSON."""
    case = importlib.import_module(script).memory_cases()[index]
    X, y = case["data"]()
    model = case[side]()
    # Start the peak over from what the process holds now (writing 5 resets the high-water mark).
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = _status_kb("VmRSS")
    call = case.get("call") or (lambda m, X, y: m.fit(X, y))
    start = time.perf_counter()
    call(model, X, y)
    seconds = time.perf_counter() - start
    mb = (_status_kb("VmHWM") - before) / 1024
    quality = case["score"](model) if case.get("score") else None
    print(json.dumps({"seconds": seconds, "mb": mb, "quality": quality}))


def _measured(script, index, side, threads):
    env = dict(os.environ)
    if threads:
        for name in THREAD_SETTINGS:
            env[name] = str(threads)
    args = [sys.executable, str(HERE / "run.py"), "--measure", f"{script}:{index}:{side}"]
    done = subprocess.run(args, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def memory_rows(script):
    """The table rows of a script's memory cases, each side measured in its own process."""
    rows = []
    for index, case in enumerate(importlib.import_module(script).memory_cases()):
        ours = _measured(script, index, "ours", case["threads"])
        peer = None
        if case["peer"] is not None and case["peer"]() is not None:
            peer = _measured(script, index, "peer", case["threads"])
        threads = case["threads"] or peer_jobs()
        name = f"{case['name']} [{'all' if threads == -1 else threads} threads]"
        rows.append(row(name, case["size"], ours["seconds"], peer and peer["seconds"], case.get("metric", ""),
                        ours["quality"], peer and peer["quality"], ours["mb"], peer and peer["mb"]))
    return rows


def peer_jobs():
    """The peers' n_jobs for the thread count both sides run on (-1: every CPU)."""
    return int(os.environ.get("VELMORAN_NUM_THREADS", "-1"))


def scripts(area):
    """The scripts an area names: a family's, or the one script of that name."""
    stems = sorted(p.stem for p in HERE.glob("*.py") if p.stem != "run")
    if area in FAMILIES:
        return [s for s in stems if s == area or s.startswith(area + "_")]
    return [area] if area in stems else []


def areas():
    """The families that have benchmarks."""
    return [family for family in FAMILIES if scripts(family)]


def _seconds(value):
    """A time for the table: below a millisecond in exponent form, which four decimals would round to 0."""
    return f"{value:.2e}" if value < 1e-3 else f"{value:.4f}"


def _ratio(ours, peer):
    ratio = ours / peer
    return f"{ratio:.0e}" if ratio < 0.01 else f"{ratio:.2f}"


def print_table(rows):
    memory = any(r["ours_mb"] is not None for r in rows)
    width = max([46] + [len(r["name"]) for r in rows])
    header = f"{'estimator':<{width}} {'size':>12} {'ours s':>9} {'peer s':>9} {'ratio':>7} {'metric':>9} {'ours q':>8} {'peer q':>8}"
    if memory:
        header += f" {'ours MB':>8} {'peer MB':>8} {'MB ratio':>8}"
    print(header)
    print("-" * len(header))
    for r in rows:
        peer = "" if r["peer"] is None else _seconds(r["peer"])
        ratio = "" if r["peer"] is None else _ratio(r["ours"], r["peer"])
        ours_q = "" if r["ours_quality"] is None else f"{r['ours_quality']:.4f}"
        peer_q = "" if r["peer_quality"] is None else f"{r['peer_quality']:.4f}"
        line = f"{r['name']:<{width}} {r['size']:>12} {_seconds(r['ours']):>9} {peer:>9} {ratio:>7} {r['metric']:>9} {ours_q:>8} {peer_q:>8}"
        if memory:
            ours_mb = "" if r["ours_mb"] is None else f"{r['ours_mb']:.0f}"
            peer_mb = "" if r["peer_mb"] is None else f"{r['peer_mb']:.0f}"
            mb_ratio = "" if r["ours_mb"] is None or not r["peer_mb"] else f"{r['ours_mb'] / r['peer_mb']:.2f}"
            line += f" {ours_mb:>8} {peer_mb:>8} {mb_ratio:>8}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("areas", nargs="*", help=f"areas to run (default: all of {', '.join(areas())})")
    parser.add_argument("--threads", type=int, help="worker threads on both sides (default: every CPU)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--memory", action="store_true", help="peak memory of single fits, each in its own process")
    parser.add_argument("--measure", help=argparse.SUPPRESS)  # script:case:side, run by --memory in a child
    args = parser.parse_args()
    if args.threads:
        # Read when the pools start, so set before anything imports them.
        for name in THREAD_SETTINGS:
            os.environ[name] = str(args.threads)
    sys.path.insert(0, str(HERE))
    if args.measure:
        script, index, side = args.measure.split(":")
        _measure(script, int(index), side)
        return
    unknown = [area for area in args.areas if not scripts(area)]
    if unknown:
        parser.error(f"no benchmark for {', '.join(unknown)}")
    rows = []
    for area in args.areas or areas():
        for script in scripts(area):
            if not args.memory:
                rows += importlib.import_module(script).bench_rows(args.repeats)
            elif hasattr(importlib.import_module(script), "memory_cases"):
                rows += memory_rows(script)
    print_table(rows)


if __name__ == "__main__":
    main()
