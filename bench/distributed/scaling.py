"""Scaling of the distributed runner on one machine: the same seeded dataset
built by the runner on its own local cluster of 1, 2, 4 and 8 worker
processes, against the single-process time of every instrument (its files
read, its bars built and written as the runner writes them, in this
process, one instrument after the other).

    python bench/distributed/scaling.py --root /tmp/scaling --instruments 100 --days 28 --ticks-per-day 25000

Prints a Markdown table: the cluster's start-up and, apart from it and from
the cluster's shut-down, the wall time per worker count; its ratio to the single process; the speed-up
against one worker and its share of linear; the ratio of the wall time to
the single-process time divided by the workers; and where the workers' time
went (reading the files, neighbours included; checking them; building;
writing)."""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import vokutil
import vokutil.parquet
from vokutil.distributed import dataset as ds
from vokutil.distributed import discover, market, run, tasks

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402


def single_process(files, mkt, freqs, output):
    """Seconds to do each instrument's whole job alone in this process: read
    its files, build its bars, write each trading day's partition as the
    runner writes them (atomically, flushed to disk in batches); and the
    seconds of each stage summed over the instruments."""
    by_instrument = {}
    for f in files:
        by_instrument.setdefault(f.instrument, []).append(f)
    seconds = {}
    stages = {"read": 0.0, "bars": 0.0, "write": 0.0}
    for name, own in by_instrument.items():
        began = time.perf_counter()
        reader = tasks.Reader(None)  # as fast as the runner reads
        ticks = pa.concat_tables([reader(f) for f in sorted(own)])
        read = time.perf_counter()
        stages["read"] += read - began
        for freq in freqs:
            start = time.perf_counter()
            bars = vokutil.bars(ticks, freq=freq, calendar=mkt.calendar, template=mkt.template)
            built = time.perf_counter()
            days = bars.column("tradeDate").to_numpy()
            bounds = np.flatnonzero(np.diff(days)) + 1
            ds.write_partitions(output, [(freq, name, int(days[lo]),
                                          lambda file, part=bars.slice(lo, hi - lo): pq.write_table(part, file))
                                         for lo, hi in zip(np.r_[0, bounds], np.r_[bounds, len(days)])],
                                "0" * 12)
            stages["bars"] += built - start
            stages["write"] += time.perf_counter() - built
        seconds[name] = time.perf_counter() - began
    shutil.rmtree(output, ignore_errors=True)
    return seconds, stages


def _made(output):
    os.makedirs(output, exist_ok=True)
    return output


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--root", required=True, help="directory for the dataset and the outputs")
    p.add_argument("--instruments", type=int, default=200)
    p.add_argument("--days", type=int, default=28)
    p.add_argument("--ticks-per-day", type=int, default=25000)
    p.add_argument("--freq", default="1m", help="bar lengths, separated by commas; all from one read")
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    import dask
    dask.config.set({"temporary-directory": os.path.join(a.root, "dask-scratch")})

    made = os.path.join(a.root, "data")
    if not os.path.isdir(os.path.join(made, "ticks")):
        began = time.perf_counter()
        generate.generate(made, instruments=a.instruments, start=20240101, calendar_days=a.days,
                          ticks_per_day=a.ticks_per_day, seed=a.seed, holidays=[20240115])
        print(f"generated in {time.perf_counter() - began:.1f} s", file=sys.stderr)
    ticks = os.path.join(made, "ticks")
    mkt = market(os.path.join(made, "calendar.csv"), generate.TEMPLATE)
    files = discover(ticks)
    freqs = a.freq.split(",")
    alone, stages = single_process(files, mkt, freqs, _made(os.path.join(a.root, "out-single")))
    total_alone = sum(alone.values())
    print(f"machine: {os.cpu_count()} cores; load average at the start {os.getloadavg()[0]:.1f}")
    print(f"single process, instrument by instrument: {total_alone:.2f} s "
          f"(read {stages['read']:.1f} s, bars {stages['bars']:.1f} s, write {stages['write']:.1f} s; "
          f"median {sorted(alone.values())[len(alone) // 2] * 1000:.1f} ms an instrument)")
    print(flush=True)
    print("| workers | start-up s | wall s (start-up and shut-down apart) | wall / one process | speed-up | of linear "
          "| wall / (one process / workers) | busy read / check / build / write s | load |")
    print("|---|---|---|---|---|---|---|---|---|", flush=True)
    base = None
    for n in [int(x) for x in a.workers.split(",")]:
        out = os.path.join(a.root, f"out-{n}")
        shutil.rmtree(out, ignore_errors=True)
        # The runner's own local cluster, as the command starts it; its
        # start-up is reported apart from the work.
        summary = run(ticks, out, freq=freqs, calendar=mkt.calendar, template=mkt.template,
                      workers=n, progress=False)
        wall = summary.seconds - summary.startup - summary.shutdown
        base = base or wall
        busy = " / ".join(f"{summary.busy[k]:.1f}" for k in ("read", "check", "build", "write"))
        print(f"| {n} | {summary.startup:.2f} | {wall:.2f} | {wall / total_alone:.2f} | {base / wall:.2f} "
              f"| {base / wall / n:.2f} | {wall / (total_alone / n):.2f} | {busy} "
              f"| {os.getloadavg()[0]:.1f} |", flush=True)
        shutil.rmtree(out, ignore_errors=True)
    again, _ = single_process(files, mkt, freqs, _made(os.path.join(a.root, "out-single")))
    print(f"\nsingle process again, after the runs: {sum(again.values()):.2f} s "
          f"(load average {os.getloadavg()[0]:.1f})")
    print(f"dataset: {summary.instruments} instruments, {summary.files} files, {summary.trading_days} "
          f"trading days, {summary.ticks} ticks; {a.freq} bars")


if __name__ == "__main__":
    main()
