"""Scaling of the distributed runner on one machine: the same seeded dataset
built by the runner on its own local cluster of 1, 2, 4 and 8 worker
processes, against two baselines that do without the runner:

- one process: every instrument's job in this process, one instrument after
  the other (its files read, its bars built and written as the runner writes
  them);
- the machine: N plain processes started together, each doing 1/N of the
  instruments exactly as the one-process baseline does. What the machine
  itself loses with N processes at once (memory bandwidth, the disk's
  flushes, other work on it) shows here; what the runner loses beyond it is
  the runner's own.

    python bench/distributed/scaling.py --root /tmp/scaling --instruments 100 --days 28 --ticks-per-day 25000

Prints a Markdown table: the cluster's start-up and, apart from it and from
the cluster's shut-down, the wall time per worker count; the machine's wall
time with as many plain processes and the runner's ratio to it; the ratio to
the single process; the speed-up against one worker and its share of linear;
the ratio of the wall time to the single-process time divided by the workers;
and where the workers' time went (reading the files, neighbours included;
checking them; building; writing)."""

from __future__ import annotations

import argparse
import multiprocessing
import os
import shutil
import sys
import time

import numpy as np
import pyarrow as pa

import vokutil
from vokutil.distributed import dataset as ds
from vokutil.distributed import discover, market, run, tasks

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402


def single_process(files, mkt, freqs, output):
    """Seconds to do each instrument's whole job alone in this process: read
    its files, build its bars, write each trading day's partition as the
    runner writes them (the same encoding, atomically, flushed to disk in
    batches); and the seconds of each stage summed over the instruments."""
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
        parts = []
        for freq in freqs:
            start = time.perf_counter()
            bars = vokutil.bars(ticks, freq=freq, calendar=mkt.calendar, template=mkt.template)
            stages["bars"] += time.perf_counter() - start
            days = bars.column("tradeDate").to_numpy()
            bounds = np.flatnonzero(np.diff(days)) + 1
            parts += [(freq, name, int(days[lo]), tasks.partition_writer(bars.slice(lo, hi - lo)))
                      for lo, hi in zip(np.r_[0, bounds], np.r_[bounds, len(days)])]
        built = time.perf_counter()
        ds.write_partitions(output, parts, "0" * 12)
        stages["write"] += time.perf_counter() - built
        seconds[name] = time.perf_counter() - began
    shutil.rmtree(output, ignore_errors=True)
    return seconds, stages


def _shares(files, n):
    """The instruments dealt into ``n`` shares of about equal bytes, the
    largest first (as the runner orders its tasks)."""
    size = {}
    for f in files:
        size[f.instrument] = size.get(f.instrument, 0) + os.path.getsize(f.path)
    shares = [[] for _ in range(n)]
    load = [0] * n
    for name in sorted(size, key=lambda name: (-size[name], name)):
        i = load.index(min(load))
        shares[i].append(name)
        load[i] += size[name]
    return shares


def _plain_process(files, calendar, template, freqs, output, barrier, results):
    # One process a core, as the runner's workers are: Arrow's pool of a
    # thread a core in each would only contend with the other processes.
    pa.set_cpu_count(1)
    import pyarrow.dataset  # noqa: F401  (loaded before the work, as the runner's workers load it)
    mkt = market(calendar, template)
    _made(output)
    barrier.wait()
    began = time.perf_counter()
    _, stages = single_process(files, mkt, freqs, output)
    results.put((began, time.perf_counter(), stages))


def machine(files, calendar, template, freqs, root, n):
    """Wall seconds of ``n`` plain processes started together, each doing
    its share of the instruments as ``single_process`` does, from the moment
    all are ready to the last one's end; and the stages' seconds summed."""
    shares = _shares(files, n)
    context = multiprocessing.get_context("spawn")
    barrier, results = context.Barrier(n), context.Queue()
    procs = [context.Process(target=_plain_process,
                             args=([f for f in files if f.instrument in set(share)], calendar, template, freqs,
                                   os.path.join(root, f"out-machine-{i}"), barrier, results))
             for i, share in enumerate(shares)]
    for p in procs:
        p.start()
    done = [results.get() for _ in procs]
    for p in procs:
        p.join()
        if p.exitcode:
            raise RuntimeError(f"a plain process of the machine baseline failed ({p.exitcode})")
    stages = {k: sum(d[2][k] for d in done) for k in done[0][2]}
    return max(d[1] for d in done) - min(d[0] for d in done), stages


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
    p.add_argument("--rounds", type=int, default=1, help="rounds of every worker count; the best of each")
    p.add_argument("--files-per-task", type=int, default=None, help="as the runner's option")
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
    calendar = os.path.join(made, "calendar.csv")
    mkt = market(calendar, generate.TEMPLATE)
    files = discover(ticks)
    freqs = a.freq.split(",")
    alone, stages = single_process(files, mkt, freqs, _made(os.path.join(a.root, "out-single")))
    total_alone = sum(alone.values())
    print(f"machine: {os.cpu_count()} cores; load average at the start {os.getloadavg()[0]:.1f}")
    print(f"single process, instrument by instrument: {total_alone:.2f} s "
          f"(read {stages['read']:.1f} s, bars {stages['bars']:.1f} s, write {stages['write']:.1f} s; "
          f"median {sorted(alone.values())[len(alone) // 2] * 1000:.1f} ms an instrument)")
    print(flush=True)
    print("| workers | start-up s | wall s (start-up and shut-down apart) | machine s (N plain processes) "
          "| wall / machine | wall / one process | speed-up | of linear | machine's of linear "
          "| wall / (one process / workers) | busy read / check / build / write s "
          "| machine's read / bars / write s | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|", flush=True)
    counts = [int(x) for x in a.workers.split(",")]
    # Rounds alternate the machine's baseline and the runner at each worker
    # count; each figure is the best of its rounds, which takes out most of
    # what other work on the machine adds to one round.
    best = {}
    for _ in range(a.rounds):
        for n in counts:
            plain, plain_stages = machine(files, calendar, generate.TEMPLATE, freqs, a.root, n)
            out = os.path.join(a.root, f"out-{n}")
            shutil.rmtree(out, ignore_errors=True)
            # The runner's own local cluster, as the command starts it; its
            # start-up is reported apart from the work.
            summary = run(ticks, out, freq=freqs, calendar=mkt.calendar, template=mkt.template,
                          workers=n, progress=False, files_per_task=a.files_per_task)
            shutil.rmtree(out, ignore_errors=True)
            wall = summary.seconds - summary.startup - summary.shutdown
            load = os.getloadavg()[0]
            had = best.get(n)
            best[n] = {"plain": min(plain, had["plain"]) if had else plain,
                       "plain_stages": plain_stages if not had or plain < had["plain"] else had["plain_stages"],
                       "wall": wall, "summary": summary,
                       "loads": (had["loads"] if had else []) + [load]}
            if had and had["wall"] < wall:
                best[n].update(wall=had["wall"], summary=had["summary"])
    base = best[counts[0]]["wall"] * counts[0]
    plain_base = best[counts[0]]["plain"] * counts[0]
    for n in counts:
        b = best[n]
        wall, plain, summary = b["wall"], b["plain"], b["summary"]
        busy = " / ".join(f"{summary.busy[k]:.1f}" for k in ("read", "check", "build", "write"))
        plain_busy = " / ".join(f"{b['plain_stages'][k]:.1f}" for k in ("read", "bars", "write"))
        loads = f"{min(b['loads']):.1f}" + (f"-{max(b['loads']):.1f}" if len(b["loads"]) > 1 else "")
        print(f"| {n} | {summary.startup:.2f} | {wall:.2f} | {plain:.2f} | {wall / plain:.2f} "
              f"| {wall / total_alone:.2f} | {base / wall:.2f} | {base / wall / n:.2f} "
              f"| {plain_base / plain / n:.2f} | {wall / (total_alone / n):.2f} | {busy} | {plain_busy} "
              f"| {loads} |", flush=True)
    again, _ = single_process(files, mkt, freqs, _made(os.path.join(a.root, "out-single")))
    print(f"\nsingle process again, after the runs: {sum(again.values()):.2f} s "
          f"(load average {os.getloadavg()[0]:.1f})")
    print(f"dataset: {summary.instruments} instruments, {summary.files} files, {summary.trading_days} "
          f"trading days, {summary.ticks} ticks; {a.freq} bars")


if __name__ == "__main__":
    main()
