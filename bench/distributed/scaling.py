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
    runner does (atomically, flushed to disk); and the seconds of each stage
    summed over the instruments."""
    by_instrument = {}
    for f in files:
        by_instrument.setdefault(f.instrument, []).append(f)
    seconds = {}
    stages = {"read": 0.0, "bars": 0.0, "write": 0.0}
    for name, own in by_instrument.items():
        began = time.perf_counter()
        ticks = pa.concat_tables([tasks.read_file(f, None) for f in sorted(own)])
        read = time.perf_counter()
        bars = vokutil.bars(ticks, freq=freq, calendar=mkt.calendar, template=mkt.template)
        built = time.perf_counter()
        days = bars.column("tradeDate").to_numpy()
        bounds = np.flatnonzero(np.diff(days)) + 1
        for lo, hi in zip(np.r_[0, bounds], np.r_[bounds, len(days)]):
            part = bars.slice(lo, hi - lo)
            ds.write_atomic(ds.partition_path(output, freq, name, int(days[lo])),
                            lambda temp: vokutil.parquet.write_bars(part, temp))
        done = time.perf_counter()
        seconds[name] = done - began
        stages["read"] += read - began
        stages["bars"] += built - read
        stages["write"] += done - built
    shutil.rmtree(output, ignore_errors=True)
    return seconds, stages


def assign_cost(files, mkt):
    """Seconds of trading_days_of and of bars over the same ticks (one
    instrument's files joined), to show what the assignment costs."""
    name = files[0].instrument
    ticks = pa.concat_tables([tasks.read_file(f, None) for f in files if f.instrument == name])
    began = time.perf_counter()
    vokutil.trading_days_of(ticks, calendar=mkt.calendar, template=mkt.template)
    assigned = time.perf_counter()
    vokutil.bars(ticks, freq="1m", calendar=mkt.calendar, template=mkt.template)
    return ticks.num_rows, assigned - began, time.perf_counter() - assigned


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
    import dask
    from distributed import Client, LocalCluster, get_task_stream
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
    alone, stages = single_process(files, mkt, a.freq, os.path.join(a.root, "out-single"))
    total_alone = sum(alone.values())
    n_ticks, t_assign, t_bars = assign_cost(files, mkt)
    print(f"machine: {os.cpu_count()} cores; load average at the start {os.getloadavg()[0]:.1f}")
    print(f"single process, instrument by instrument: {total_alone:.2f} s "
          f"(read {stages['read']:.1f} s, bars {stages['bars']:.1f} s, write {stages['write']:.1f} s; "
          f"median {sorted(alone.values())[len(alone) // 2] * 1000:.1f} ms an instrument)")
    print(f"one instrument, {n_ticks} ticks: trading_days_of {t_assign * 1e3:.1f} ms "
          f"({t_assign / n_ticks * 1e9:.0f} ns a tick), bars {t_bars * 1e3:.1f} ms "
          f"({t_bars / n_ticks * 1e9:.0f} ns a tick)\n", flush=True)
    print("| workers | wall s | speed-up | of linear | wall / (single / workers) "
          "| read tasks s | transfers s | build tasks s | busy read / assign / concat / build / write s | load |")
    print("|---|---|---|---|---|---|---|---|---|---|", flush=True)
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
        busy = " / ".join(f"{summary.busy[k]:.1f}" for k in ("read", "assign", "concat", "build", "write"))
        print(f"| {n} | {wall:.2f} | {base / wall:.2f} | {base / wall / n:.2f} | {wall / (total_alone / n):.2f} "
              f"| {split['split']:.1f} | {split['transfer']:.1f} | {split['build']:.1f} | {busy} "
              f"| {os.getloadavg()[0]:.1f} |", flush=True)
        shutil.rmtree(out, ignore_errors=True)
    print(f"\ndataset: {summary.instruments} instruments, {summary.files} files, {summary.trading_days} "
          f"trading days, {summary.ticks} ticks; {a.freq} bars")


if __name__ == "__main__":
    main()
