#!/usr/bin/env python3
"""vokutil.bars on date and time columns of other integer widths, against the
same ticks with uint32 columns (the library's own width, read in place).

The ticks are those of bench_bars.py (one instrument, 20 trading days of a
night-session product, one-minute bars). Each wider input is checked to give
the uint32 bars exactly before anything is timed; rounds alternate between
the inputs and the best round of each counts. Integer columns of another
width reach the extension as they are; docs/PERFORMANCE.md says how the
library reads each.

    python bench/python/bench_widths.py                  # 10^6 and 10^7 ticks
    python bench/python/bench_widths.py --sizes 100000 --rounds 3
    python bench/python/bench_widths.py --smoke          # tiny sizes, equality checks only
"""

from __future__ import annotations

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vokutil  # noqa: E402
from bench_bars import TEMPLATE, history, ours  # noqa: E402

WIDTHS = {
    "uint32": None,
    "int64": np.int64,
    "int32": np.int32,
    "uint64": np.uint64,
}


def inputs(ticks: dict) -> dict:
    out = {}
    for name, dtype in WIDTHS.items():
        if dtype is None:
            out[name] = ticks
        else:
            out[name] = dict(ticks, calendarDate=ticks["calendarDate"].astype(dtype),
                             time=ticks["time"].astype(dtype))
    return out


def check_same(name: str, got: dict, want: dict) -> None:
    for column, values in want.items():
        if not np.array_equal(got[column], values):
            raise SystemExit(f"{name} date and time: column {column} differs from the uint32 bars")


def run(size: int, rounds: int, seed: int) -> dict:
    calendar = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(TEMPLATE)
    ticks = history(size, 20, seed)
    given = inputs(ticks)
    want = ours(ticks, calendar, template)
    for name, columns in given.items():
        check_same(name, ours(columns, calendar, template), want)
    best = {name: float("inf") for name in given}
    for _ in range(rounds):
        for name, columns in given.items():
            start = time.perf_counter()
            ours(columns, calendar, template)
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round")
    args = parser.parse_args()
    if args.smoke:
        args.sizes, args.rounds = [20000], 1
    print(f"load average {os.getloadavg()[0]:.1f}, {os.cpu_count()} cores; best of {args.rounds} rounds")
    print("| ticks | date and time | ms | × uint32 columns |")
    print("|---|---|---|---|")
    for size in args.sizes:
        best = run(size, args.rounds, args.seed)
        for name, seconds in best.items():
            print(f"| {size:.0e} | {name} | {seconds * 1e3:.3f} | {seconds / best['uint32']:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
