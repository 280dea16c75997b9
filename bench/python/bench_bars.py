#!/usr/bin/env python3
"""vokutil.bars next to pandas, Polars and DuckDB, the library's own call
and a plain Parquet read, in one run.

The input: ticks of one instrument over 20 trading days of a product with a
night session over midnight (21:00-02:30 and three day sessions), held as
numpy columns and as an Arrow table, to one-minute bars. The ticks lie
strictly inside the minutes of the sessions, so every peer can express the
bars as a group-by on (calendar date, minute); each peer's bars are checked
equal to ours, exactly, before anything is timed. Rounds alternate between
the contenders and the best round of each counts. Polars and DuckDB run at
one thread and at all threads, Polars in a child process of its own because
its thread count is fixed when it is imported.

    python bench/python/bench_bars.py               # the full run (10^7 ticks)
    python bench/python/bench_bars.py --smoke       # tiny sizes, equality checks only
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import vokutil

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
FIRST_DAY, LAST_DAY = 20240102, 20240220  # holds 20 or more weekday trading days


def history(ticks: int, days: int, seed: int) -> dict:
    """`ticks` ticks over the first `days` trading days, in time order."""
    rng = np.random.default_rng(seed)
    calendar = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(TEMPLATE)
    slots = [calendar.slots(d, template, "1m", output="numpy")
             for d in calendar.trading_days(FIRST_DAY, LAST_DAY)[:days]]
    start_date = np.concatenate([s["startDate"] for s in slots])
    start_time = np.concatenate([s["startTime"] for s in slots])
    per_slot = rng.multinomial(ticks, np.full(len(start_time), 1 / len(start_time)))
    slot = np.repeat(np.arange(len(start_time)), per_slot)
    second = rng.integers(0, 60, ticks)
    order = np.lexsort((second, slot))
    slot, second = slot[order], second[order]
    return {
        "calendarDate": start_date[slot],
        "time": (start_time[slot] + second).astype(np.uint32),
        "price": np.round(3500 + np.cumsum(rng.normal(0, 0.2, ticks)), 1),
        "volume": rng.integers(1, 20, ticks).astype(np.float64),
    }


def ours(ticks, calendar, template, threads=None):
    return vokutil.bars(ticks, freq="1m", calendar=calendar, template=template, output="numpy")


def key_of(ticks) -> np.ndarray:
    """The peers' group key: calendar date and minute, yyyymmddhhmm."""
    return ticks["calendarDate"].astype(np.int64) * 10000 + ticks["time"] // 100


def pandas_bars(ticks):
    import pandas as pd

    frame = pd.DataFrame({"key": key_of(ticks), "price": ticks["price"], "volume": ticks["volume"]})
    g = frame.groupby("key", sort=False)
    return g.agg(open=("price", "first"), high=("price", "max"), low=("price", "min"),
                 close=("price", "last"), volume=("volume", "sum")).reset_index()


def polars_frame(ticks, instrument=None):
    import polars as pl

    columns = {n: ticks[n] for n in ("calendarDate", "time", "price", "volume")}
    if instrument is not None:
        columns["instrument"] = instrument
    return pl.DataFrame(columns)


def polars_bars(frame, by=("key",)):
    import polars as pl

    key = pl.col("calendarDate").cast(pl.Int64) * 10000 + pl.col("time") // 100
    return (frame.with_columns(key.alias("key")).group_by(list(by), maintain_order=True)
            .agg(pl.col("price").first().alias("open"), pl.col("price").max().alias("high"),
                 pl.col("price").min().alias("low"), pl.col("price").last().alias("close"),
                 pl.col("volume").sum().alias("volume")))


def duckdb_bars(con, table, by="key"):
    result = con.sql(f"""
        SELECT calendarDate::BIGINT * 10000 + time // 100 AS key{", instrument" if "instrument" in by else ""},
               arg_min(price, row) AS open, max(price) AS high, min(price) AS low,
               arg_max(price, row) AS close, sum(volume) AS volume
        FROM ticks GROUP BY ALL ORDER BY {by}""")
    fetch = getattr(result, "to_arrow_table", None) or result.arrow  # the name before duckdb 1.4
    return fetch()


def arrow_ticks(ticks, instrument=None):
    # The row number stands for the input order, which SQL does not keep.
    columns = {n: ticks[n] for n in ("calendarDate", "time", "price", "volume")}
    columns["row"] = np.arange(len(ticks["price"]), dtype=np.int64)
    if instrument is not None:
        columns["instrument"] = instrument
    return pa.table(columns)


def as_columns(result) -> dict:
    if isinstance(result, pa.Table):
        return {n: result.column(n).to_numpy() for n in result.schema.names}
    if hasattr(result, "to_numpy") and hasattr(result, "columns"):  # pandas or polars
        return {n: np.asarray(result[n]) for n in result.columns}
    return result


def check_same(name: str, peer, want: dict) -> None:
    peer = as_columns(peer)
    key = want["calendarDate"].astype(np.int64) * 10000 + want["time"] // 100
    if not np.array_equal(np.asarray(peer["key"]), key):
        raise SystemExit(f"{name}: the bars are not those of vokutil (keys differ)")
    for column in ("open", "high", "low", "close", "volume"):
        if not np.array_equal(np.asarray(peer[column], np.float64), want[column]):
            raise SystemExit(f"{name}: column {column} differs from vokutil's bars")


def best(rounds: int, contenders: dict) -> dict:
    """Best time of each contender over alternating rounds."""
    times = {name: float("inf") for name in contenders}
    for _ in range(rounds):
        for name, run in contenders.items():
            start = time.perf_counter()
            run()
            times[name] = min(times[name], time.perf_counter() - start)
    return times


def polars_child(args) -> dict:
    """Polars' times at the thread count this process was started with."""
    import polars as pl

    ticks = history(args.ticks, args.days, args.seed)
    want = ours(ticks, vokutil.Calendar(), vokutil.SessionTemplate.parse(TEMPLATE))
    frame = polars_frame(ticks)
    check_same("polars", polars_bars(frame), want)
    parts = [history(args.instrument_ticks, args.days, args.seed + 1 + i) for i in range(args.instruments)]
    merged = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
    instrument = np.repeat(np.arange(len(parts), dtype=np.int32), [len(p["price"]) for p in parts])
    many = polars_frame(merged, instrument)
    times = best(args.rounds, {"one": lambda: polars_bars(frame),
                               "many": lambda: polars_bars(many, ("instrument", "key"))})
    return {"threads": pl.thread_pool_size(), **times}


def run_polars(args, threads: int) -> dict:
    env = dict(os.environ, POLARS_MAX_THREADS=str(threads))
    command = [sys.executable, __file__, "--polars-child", "--ticks", str(args.ticks),
               "--days", str(args.days), "--seed", str(args.seed), "--rounds", str(args.rounds),
               "--instruments", str(args.instruments), "--instrument-ticks", str(args.instrument_ticks)]
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ticks", type=int, default=10_000_000)
    parser.add_argument("--days", type=int, default=20)
    parser.add_argument("--instruments", type=int, default=100)
    parser.add_argument("--instrument-ticks", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round")
    parser.add_argument("--markdown-out", help="also write the table here")
    parser.add_argument("--polars-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.smoke:
        args.ticks, args.days, args.instruments, args.instrument_ticks, args.rounds = 20000, 3, 4, 2000, 1
    if args.polars_child:
        print(json.dumps(polars_child(args)))
        return 0

    import duckdb

    cores = os.cpu_count() or 1
    calendar = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(TEMPLATE)
    ticks = history(args.ticks, args.days, args.seed)
    table = pa.table(ticks)
    # The same ticks with int64 date and time columns, as a vendor's file or a
    # pandas frame holds them: narrowed on the way in.
    wide = dict(ticks, calendarDate=ticks["calendarDate"].astype(np.int64),
                time=ticks["time"].astype(np.int64))
    want = ours(ticks, calendar, template)
    narrowed = ours(wide, calendar, template)
    if any(not np.array_equal(narrowed[n], want[n]) for n in want):
        raise SystemExit("int64 date and time: the bars differ from those of uint32 columns")
    check_same("pandas", pandas_bars(ticks), want)
    con1, con_all = duckdb.connect(), duckdb.connect()
    con1.execute("SET threads=1")
    con_all.execute(f"SET threads={cores}")
    duck_ticks = arrow_ticks(ticks)
    for con in (con1, con_all):
        con.register("ticks", duck_ticks)
    check_same("duckdb", duckdb_bars(con1, duck_ticks), want)
    native = vokutil._core.SessionTemplate.parse(TEMPLATE)
    columns = vokutil._bars._tick_columns(ticks, None, None, "ns")[0]

    one = best(args.rounds, {
        "vokutil (numpy)": lambda: ours(ticks, calendar, template),
        "vokutil (arrow)": lambda: vokutil.bars(table, freq="1m", calendar=calendar, template=template),
        "vokutil (numpy, int64 date and time)": lambda: ours(wide, calendar, template),
        "library call": lambda: vokutil._core._history_bars_call(columns, calendar, native, "1m"),
        "pandas": lambda: pandas_bars(ticks),
        "duckdb 1 thread": lambda: duckdb_bars(con1, duck_ticks),
        f"duckdb {cores} threads": lambda: duckdb_bars(con_all, duck_ticks),
    })
    polars1, polars_all = run_polars(args, 1), run_polars(args, cores)
    one["polars 1 thread"] = polars1["one"]
    one[f"polars {polars_all['threads']} threads"] = polars_all["one"]

    # Many instruments: ours in Python threads, one instrument a task; the
    # peers in one group-by over all of them.
    parts = [history(args.instrument_ticks, args.days, args.seed + 1 + i) for i in range(args.instruments)]
    merged = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
    instrument = np.repeat(np.arange(len(parts), dtype=np.int32), [len(p["price"]) for p in parts])
    many_duck = arrow_ticks(merged, instrument)
    con_all.register("ticks", many_duck)
    con1.register("ticks", many_duck)
    pool = concurrent.futures.ThreadPoolExecutor(cores)
    many = best(args.rounds, {
        "vokutil 1 thread": lambda: [ours(p, calendar, template) for p in parts],
        f"vokutil {cores} threads": lambda: list(pool.map(lambda p: ours(p, calendar, template), parts)),
        "duckdb 1 thread": lambda: duckdb_bars(con1, many_duck, "instrument, key"),
        f"duckdb {cores} threads": lambda: duckdb_bars(con_all, many_duck, "instrument, key"),
    })
    many["polars 1 thread"] = polars1["many"]
    many[f"polars {polars_all['threads']} threads"] = polars_all["many"]

    # Parquet: reading the tick columns alone, and reading them into bars; and
    # the parts of the latter, the read and the bars of the table it gives.
    with tempfile.TemporaryDirectory(prefix="vokutil-bench-") as directory:
        path = os.path.join(directory, "ticks.parquet")
        pq.write_table(table, path)
        names = list(ticks)
        read = vokutil.parquet.read_ticks(path)
        if not read.equals(pq.read_table(path, columns=names)):
            raise SystemExit("read_ticks: the table differs from pyarrow's read")
        parquet = best(args.rounds, {
            "pyarrow read": lambda: pq.read_table(path, columns=names),
            "read + bars": lambda: vokutil.bars(vokutil.parquet.read_ticks(path), freq="1m",
                                                calendar=calendar, template=template),
            "read_ticks alone": lambda: vokutil.parquet.read_ticks(path),
            "bars of the read table": lambda: vokutil.bars(read, freq="1m", calendar=calendar,
                                                           template=template),
        })

    lines = [f"cores: {cores}; {args.ticks} ticks over {args.days} trading days; "
             f"{len(want['time'])} one-minute bars; best of {args.rounds} rounds", "",
             "| one instrument | seconds | × vokutil (numpy) |", "|---|---|---|"]
    base = one["vokutil (numpy)"]
    lines += [f"| {n} | {t:.4f} | {t / base:.2f} |" for n, t in sorted(one.items(), key=lambda x: x[1])]
    lines += ["", f"| {args.instruments} instruments × {args.instrument_ticks} ticks | seconds | × vokutil {cores} threads |",
              "|---|---|---|"]
    base = many[f"vokutil {cores} threads"]
    lines += [f"| {n} | {t:.4f} | {t / base:.2f} |" for n, t in sorted(many.items(), key=lambda x: x[1])]
    lines += ["", "| Parquet | seconds | × pyarrow read |", "|---|---|---|"]
    lines += [f"| {n} | {t:.4f} | {t / parquet['pyarrow read']:.2f} |" for n, t in parquet.items()]
    peers_one = min(t for n, t in one.items() if n in ("pandas", "duckdb 1 thread", "polars 1 thread"))
    lines += ["", "goals:",
              f"- fastest single-thread peer / vokutil: {peers_one / one['vokutil (numpy)']:.2f} (goal >= 5)",
              f"- vokutil (numpy) / library call: {one['vokutil (numpy)'] / one['library call']:.3f} (goal <= 1.1)",
              f"- int64 date and time / uint32: "
              f"{one['vokutil (numpy, int64 date and time)'] / one['vokutil (numpy)']:.3f} (goal <= 1.1)",
              f"- read + bars / pyarrow read: {parquet['read + bars'] / parquet['pyarrow read']:.2f} (goal <= 1.3)",
              f"- fastest all-thread peer / vokutil {cores} threads, {args.instruments} instruments: "
              f"{min(t for n, t in many.items() if not n.startswith('vokutil') and not n.endswith('1 thread')) / many[f'vokutil {cores} threads']:.2f} (goal > 1)"]
    text = "\n".join(lines)
    print(text)
    if args.markdown_out:
        with open(args.markdown_out, "w") as f:
            f.write(text + "\n")
    print("peers' bars equal vokutil's" + (" (smoke run)" if args.smoke else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
