#!/usr/bin/env python3
"""vokutil.info_bars against Polars for volume bars with the carry policy, each
contender in a process of its own pinned to the same core, on one thread.

The input is bench_peers.py's (a seeded history of `--ticks` ticks over 20
trading days with a night session, every tick inside a session). Volume bars
of theta 9000 (about one a minute), reset every trading day, carry policy:
trade t belongs to bar floor((C[t] - v[t]) / theta) of the day's running sum
C, which a DataFrame can say (whole volumes, so the sums are exact).

- vokutil: `vokutil.info_bars(..., clock="volume", overshoot="carry",
  output="numpy")` on numpy columns, which also places the ticks on trading
  days and computes every field.
- Polars: a DataFrame of tradeDate (placed by the calendar before timing:
  Polars knows nothing of sessions), price and volume; the bar number by
  `cum_sum().over("tradeDate")`, then a `group_by(maintain_order=True)` with
  first/max/min/last of the price and the sums of volume and price * volume
  (the turnover) and the tick count.

Each process checks its bars against vokutil's first (open, high, low, close,
volume and ticks exactly; turnover within 1e-9 relative, as Polars sums in
its own order) and asserts its thread count (POLARS_MAX_THREADS and
`pl.thread_pool_size()`) and its core. The best of `--rounds` calls counts.

    python bench/python/bench_info_peers.py                  # 10^7 ticks
    python bench/python/bench_info_peers.py --ticks 100000   # smaller
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_peers import THREAD_VARIABLES, history  # noqa: E402

THETA = 9000.0
CONTENDERS = {
    "vokutil": "vokutil.info_bars, volume clock, carry",
    "polars": "Polars cum_sum().over(tradeDate) and group_by",
}


def vokutil_setup(ticks, calendar, template):
    import vokutil

    def run():
        return vokutil.info_bars(ticks, threshold=THETA, clock="volume", overshoot="carry",
                                 calendar=calendar, template=template, output="numpy")

    return run, lambda r: r


def polars_setup(ticks, calendar, template):
    import numpy as np
    import polars as pl

    import vokutil

    day = vokutil.trading_days_of({"calendarDate": ticks["calendarDate"], "time": ticks["time"]},
                                  calendar=calendar, template=template)
    assert np.all(day > 0)
    frame = pl.DataFrame({"tradeDate": np.asarray(day, np.uint32), "price": ticks["price"],
                          "volume": ticks["volume"]})

    def run():
        return (frame.lazy()
                .with_columns(bar=((pl.col("volume").cum_sum().over("tradeDate") - pl.col("volume"))
                                   / THETA).floor())
                .group_by("tradeDate", "bar", maintain_order=True)
                .agg(open=pl.col("price").first(), high=pl.col("price").max(),
                     low=pl.col("price").min(), close=pl.col("price").last(),
                     volume=pl.col("volume").sum(),
                     turnover=(pl.col("price") * pl.col("volume")).sum(), ticks=pl.len())
                .collect())

    return run, lambda r: {name: r[name].to_numpy() for name in r.columns}


SETUPS = {"vokutil": vokutil_setup, "polars": polars_setup}


def same_bars(got: dict, want: dict) -> str | None:
    import numpy as np

    if len(got["volume"]) != len(want["volume"]):
        return f"{len(got['volume'])} bars, not {len(want['volume'])}"
    for column in ("open", "high", "low", "close", "volume", "ticks"):
        a, b = np.asarray(got[column]), np.asarray(want[column])
        if not np.array_equal(a.astype(b.dtype), b):
            first = int(np.flatnonzero(a.astype(b.dtype) != b)[0])
            return f"column {column} differs first at bar {first}: {a[first]} against {b[first]}"
    if not np.allclose(got["turnover"], want["turnover"], rtol=1e-9, atol=0):
        return "turnover differs"
    return None


def child(args) -> int:
    os.sched_setaffinity(0, {args.core})
    assert os.sched_getaffinity(0) == {args.core}
    for name in THREAD_VARIABLES:
        assert os.environ.get(name) == "1", (name, os.environ.get(name))
    import polars as pl

    assert pl.thread_pool_size() == 1, pl.thread_pool_size()
    ticks, _, calendar, template = history(args.ticks, args.seed, False)
    want_run, _ = vokutil_setup(ticks, calendar, template)
    want = want_run()
    run, convert = SETUPS[args.child](ticks, calendar, template)
    wrong = same_bars(convert(run()), want)
    if wrong is not None:
        print(f"{CONTENDERS[args.child]}: the bars are not vokutil's: {wrong}", file=sys.stderr)
        return 1
    best = float("inf")
    for _ in range(args.rounds):
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
        gc.enable()
        del result
    print(json.dumps({"contender": args.child, "bars": len(want["volume"]), "seconds": best}))
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ticks", type=int, default=10_000_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", type=int, default=min(os.sched_getaffinity(0)))
    parser.add_argument("--child", choices=sorted(SETUPS))
    args = parser.parse_args()
    if args.child:
        return child(args)
    env = dict(os.environ, **{name: "1" for name in THREAD_VARIABLES})
    results = {}
    for name in SETUPS:
        command = [sys.executable, os.path.abspath(__file__), "--child", name, "--ticks",
                   str(args.ticks), "--seed", str(args.seed), "--rounds", str(args.rounds),
                   "--core", str(args.core)]
        done = subprocess.run(command, env=env, stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise SystemExit(f"{CONTENDERS[name]}: failed (exit {done.returncode}; its message above)")
        results[name] = json.loads(done.stdout.strip().splitlines()[-1])
    mine = results["vokutil"]["seconds"]
    for name, r in results.items():
        print(f"{CONTENDERS[name]:50s} {r['seconds'] * 1e3:9.1f} ms  {r['seconds'] / mine:5.2f}x  "
              f"({r['bars']} bars, {args.ticks} ticks, 1 thread, core {args.core})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
