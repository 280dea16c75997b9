"""Scaling of the distributed runner on one machine: the same seeded dataset
built on 1, 2, 4 and 8 local worker processes, against the single-process
time of every instrument (its files read and its bars built in this
process, one instrument after the other).

    python bench/distributed/scaling.py --root /tmp/scaling --instruments 200 --ticks-per-day 25000

Prints a Markdown table: wall time per worker count, speed-up against one
worker and its share of linear, the ratio of the wall time to the
single-process sum divided by the workers, and where the workers' time went
(Dask's task stream: reading and assigning, shuffling the pieces between
workers, building, writing)."""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import sys
import time

import numpy as np
import pyarrow as pa

import vokutil
import vokutil.parquet
from vokutil.distributed import dataset as ds
from vokutil.distributed import discover, market, run, tasks

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402


def single_process(files, mkt, freq, output):
    """Seconds to do each instrument's whole job alone in this process: read
    its files, build its bars, write each trading day's partition as the
    runner does (atomically, flushed to disk)."""
    by_instrument = {}
    for f in files:
        by_instrument.setdefault(f.instrument, []).append(f)
    seconds = {}
    for name, own in by_instrument.items():
        began = time.perf_counter()
        ticks = pa.concat_tables([tasks.read_file(f, None) for f in sorted(own)])
        bars = vokutil.bars(ticks, freq=freq, calendar=mkt.calendar, template=mkt.template)
        days = bars.column("tradeDate").to_numpy()
        bounds = np.flatnonzero(np.diff(days)) + 1
        for lo, hi in zip(np.r_[0, bounds], np.r_[bounds, len(days)]):
            part = bars.slice(lo, hi - lo)
            ds.write_atomic(ds.partition_path(output, freq, name, int(days[lo])),
                            lambda temp: vokutil.parquet.write_bars(part, temp))
        seconds[name] = time.perf_counter() - began
    shutil.rmtree(output, ignore_errors=True)
    return seconds


def stream_split(records):
    """Seconds of the task stream by kind: the tasks' own work by function,
    and the transfers of pieces between workers."""
    out = {"split": 0.0, "build": 0.0, "transfer": 0.0, "other": 0.0}
    for record in records:
        for part in record.get("startstops", ()):
            span = part["stop"] - part["start"]
            if part["action"] == "transfer":
                out["transfer"] += span
            elif part["action"] == "compute":
                key = str(record.get("key", ""))
                kind = "split" if "split_file" in key else "build" if "build_day" in key else "other"
                out[kind] += span
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--root", required=True, help="directory for the dataset and the outputs")
    p.add_argument("--instruments", type=int, default=200)
    p.add_argument("--days", type=int, default=28)
    p.add_argument("--ticks-per-day", type=int, default=25000)
    p.add_argument("--freq", default="1m")
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    from distributed import Client, LocalCluster, get_task_stream

    made = os.path.join(a.root, "data")
    if not os.path.isdir(os.path.join(made, "ticks")):
        began = time.perf_counter()
        generate.generate(made, instruments=a.instruments, start=20240101, calendar_days=a.days,
                          ticks_per_day=a.ticks_per_day, seed=a.seed, holidays=[20240115])
        print(f"generated in {time.perf_counter() - began:.1f} s", file=sys.stderr)
    ticks = os.path.join(made, "ticks")
    mkt = market(os.path.join(made, "calendar.csv"), generate.TEMPLATE)
    files = discover(ticks)
    alone = single_process(files, mkt, a.freq, os.path.join(a.root, "out-single"))
    total_alone = sum(alone.values())
    rows = []
    base = None
    for n in [int(x) for x in a.workers.split(",")]:
        out = os.path.join(a.root, f"out-{n}")
        shutil.rmtree(out, ignore_errors=True)
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0",
                          silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            with get_task_stream(client) as stream:
                summary = run(ticks, out, freq=a.freq, calendar=mkt.calendar, template=mkt.template,
                              client=client, progress=False)
        wall = summary.seconds
        base = base or wall * n
        split = stream_split(stream.data)
        rows.append((n, wall, base / wall, base / wall / n, wall / (total_alone / n), summary, split))
        shutil.rmtree(out, ignore_errors=True)
    s = rows[0][5]
    print(f"dataset: {s.instruments} instruments, {s.files} files, {s.trading_days} trading days, "
          f"{s.ticks} ticks; {a.freq} bars; machine: {os.cpu_count()} cores")
    print(f"single process, instrument by instrument: {total_alone:.2f} s "
          f"(read, bars, write; median {sorted(alone.values())[len(alone) // 2] * 1000:.1f} ms an instrument)\n")
    print("| workers | wall s | speed-up | of linear | wall / (single / workers) "
          "| read+assign s | transfer s | build+write s | busy read / assign / concat / build / write s |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n, wall, speed, share, ratio, summary, split in rows:
        busy = " / ".join(f"{summary.busy[k]:.1f}" for k in ("read", "assign", "concat", "build", "write"))
        print(f"| {n} | {wall:.2f} | {speed:.2f} | {share:.2f} | {ratio:.2f} "
              f"| {split['split']:.1f} | {split['transfer']:.1f} | {split['build']:.1f} | {busy} |")


if __name__ == "__main__":
    main()
