#!/usr/bin/env python3
"""vokutil.bars against the fastest idiom of each peer for one-minute bars,
every contender in a process of its own pinned to the same core.

The input, the same in every process (a seeded generator): `--ticks` ticks of
one instrument over 20 trading days of a product with a night session over
midnight (21:00-02:30, 09:00-10:15, 10:30-11:30, 13:30-15:00), each tick in a
one-minute slot and a second of it drawn at random, in time order; prices a
random walk in steps of 0.1 (at most 0.2 a tick), whole volumes 1 to 19. The
ticks lie strictly inside the minutes of the sessions, so the bars are the
minutes that hold ticks, and each peer can make them without knowing the
sessions. Each contender is given its input in the shape its idiom wants,
built before anything is timed:

- vokutil: numpy columns calendarDate, time (uint32), price, volume
  (float64), the calendar and the template; `vokutil.bars(..., output="numpy")`.
- Polars, `group_by_dynamic`: a DataFrame of a sorted Datetime("ns") column
  (flagged sorted), price and volume; `group_by_dynamic(every="1m")` with
  first/max/min/last/sum.
- Polars, int-key `group_by` (the weaker idiom, shown beside it): the columns
  of vokutil's input; the key yyyymmddhhmm computed inside the timed call and
  a hash `group_by(maintain_order=True)`.
- DuckDB: a table in DuckDB's own storage of a TIMESTAMP, price, volume and
  the row number; `time_bucket(INTERVAL '1 minute', ts)` with `arg_min` /
  `arg_max` of the price over the row number for open and close, ordered.
- pandas: a DataFrame of price and volume on a DatetimeIndex;
  `resample("1min")`, `ohlc()` of the price and `sum()` of the volume, the
  empty minutes dropped.

Every process checks its bars equal to vokutil's (the same stamps, the same
five columns, exactly) before it is timed. The thread count is set through
the environment (POLARS_MAX_THREADS, OMP_NUM_THREADS, ...) and each library's
own setting (DuckDB `SET threads`, pyarrow's pools), and asserted in the
process, which is also pinned to the given cores (os.sched_setaffinity), so it
cannot use more. Rounds alternate between the processes (one call each, the
order rotated every round); the best round of each counts, and each peer is
set against vokutil's best in the same rounds. Where memory is short (10^8
ticks), the peers take turns, each beside the same vokutil process.

    python bench/python/bench_peers.py                    # 10^5, 10^6, 10^7 ticks
    python bench/python/bench_peers.py --sizes 100000000  # 10^8, memory allowing
    python bench/python/bench_peers.py --smoke            # 10^4 ticks, checks only
    python bench/python/bench_peers.py --cores 0,1,2,3,4,5,6,7 --sizes 10000000 \
        --peers polars_dynamic                            # all on the same 8 cores
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import time

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
FIRST_DAY, LAST_DAY = 20240102, 20240220  # holds 20 or more weekday trading days
DAYS = 20
THREAD_VARIABLES = ("POLARS_MAX_THREADS", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS",
                    "MKL_NUM_THREADS", "NUMEXPR_MAX_THREADS", "RAYON_NUM_THREADS")
CONTENDERS = {
    "vokutil": "vokutil.bars (numpy columns)",
    "vokutil_datetime": "vokutil.bars (Polars frame, sorted Datetime)",
    "polars_dynamic": "Polars group_by_dynamic, sorted Datetime",
    "polars_int_key": "Polars group_by on an int minute key (weaker idiom)",
    "duckdb": "DuckDB time_bucket, arg_min/arg_max over a row number",
    "pandas": "pandas resample().ohlc()",
}
# Peak bytes a tick of a process while it builds its input (the generator's
# temporaries and the peer's own copy); vokutil keeps 24 bytes a tick after.
SETUP_BYTES_A_TICK = {"vokutil": 48, "vokutil_datetime": 72, "polars_dynamic": 72, "polars_int_key": 64,
                      "duckdb": 96, "pandas": 80}


# --- the input ------------------------------------------------------------

def to_ns(dates, times):
    """Nanoseconds since 1970 of yyyymmdd dates and hhmmss times, as naive
    local stamps (the peers see calendar time, nothing of sessions)."""
    import numpy as np

    unique, inverse = np.unique(dates, return_inverse=True)
    days = np.array([np.datetime64(f"{d // 10000:04d}-{d // 100 % 100:02d}-{d % 100:02d}", "D")
                     .astype(np.int64) for d in unique.tolist()], dtype=np.int64)
    t = times.astype(np.int64)
    seconds = days[inverse] * 86400 + t // 10000 * 3600 + t // 100 % 100 * 60 + t % 100
    return seconds * 1_000_000_000


def history(ticks: int, seed: int, stamps: bool):
    """The tick columns (and, if asked, each tick's stamp in ns), in time order."""
    import numpy as np

    import vokutil

    calendar = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(TEMPLATE)
    slots = [calendar.slots(d, template, "1m", output="numpy")
             for d in calendar.trading_days(FIRST_DAY, LAST_DAY)[:DAYS]]
    start_date = np.concatenate([s["startDate"] for s in slots]).astype(np.uint32)
    start_time = np.concatenate([s["startTime"] for s in slots]).astype(np.uint32)
    rng = np.random.default_rng(seed)
    cells = len(start_time) * 60  # every second of every slot
    # The draws counted per second, then laid out in order: no sort needed.
    per_second = rng.multinomial(ticks, np.full(cells, 1 / cells))
    cell = np.repeat(np.arange(cells, dtype=np.int32), per_second)
    del per_second
    slot, second = np.divmod(cell, 60)
    del cell
    columns = {
        "calendarDate": start_date[slot],
        "time": start_time[slot] + second.astype(np.uint32),
        "price": np.cumsum(rng.integers(-2, 3, ticks, dtype=np.int8), dtype=np.int64),
        "volume": rng.integers(1, 20, ticks).astype(np.float64),
    }
    columns["price"] = (columns["price"] + 35000) / 10.0
    ts = None
    if stamps:
        ts = to_ns(start_date, start_time)[slot] + second.astype(np.int64) * 1_000_000_000
    return columns, ts, calendar, template


# --- the contenders: each builds its input, then returns the timed call and
# --- a conversion of its result to vokutil's terms (not timed) -------------

def vokutil_setup(ticks, ts, calendar, template, threads):
    import inspect

    import vokutil

    # Without a threads= option the call runs on one thread, and says so.
    options = {}
    if "threads" in inspect.signature(vokutil.bars).parameters:
        options["threads"] = threads

    def run():
        return vokutil.bars(ticks, freq="1m", calendar=calendar, template=template,
                            output="numpy", **options)

    return (run, lambda r: {"ts": to_ns(r["calendarDate"], r["time"]), **r},
            {"threads": options.get("threads", 1)})


def vokutil_datetime_setup(ticks, ts, calendar, template, threads):
    """vokutil.bars on the very frame Polars' fastest idiom is given: the
    naive Datetime read as exchange wall-clock time."""
    import polars as pl

    import vokutil

    frame = pl.DataFrame({"ts": pl.Series(ts).cast(pl.Datetime("ns")), "price": ticks["price"],
                          "volume": ticks["volume"]}).with_columns(pl.col("ts").set_sorted())

    def run():
        return vokutil.bars(frame, freq="1m", calendar=calendar, template=template, output="numpy",
                            columns={"timestamp": "ts"}, threads=threads)

    return run, lambda r: {"ts": to_ns(r["calendarDate"], r["time"]), **r}, {"threads": threads}


def polars_dynamic_setup(ticks, ts, calendar, template, threads):
    import polars as pl

    assert pl.thread_pool_size() == threads, pl.thread_pool_size()
    frame = pl.DataFrame({"ts": pl.Series(ts).cast(pl.Datetime("ns")), "price": ticks["price"],
                          "volume": ticks["volume"]}).with_columns(pl.col("ts").set_sorted())

    def run():
        return frame.group_by_dynamic("ts", every="1m").agg(
            pl.col("price").first().alias("open"), pl.col("price").max().alias("high"),
            pl.col("price").min().alias("low"), pl.col("price").last().alias("close"),
            pl.col("volume").sum().alias("volume"))

    def bars(r):
        out = {n: r[n].to_numpy() for n in ("open", "high", "low", "close", "volume")}
        out["ts"] = r["ts"].cast(pl.Int64).to_numpy()
        return out

    return run, bars, {"threads": pl.thread_pool_size()}


def polars_int_key_setup(ticks, ts, calendar, template, threads):
    import polars as pl

    assert pl.thread_pool_size() == threads, pl.thread_pool_size()
    frame = pl.DataFrame({n: ticks[n] for n in ("calendarDate", "time", "price", "volume")})
    key = pl.col("calendarDate").cast(pl.Int64) * 10000 + pl.col("time") // 100

    def run():
        return (frame.with_columns(key.alias("key")).group_by("key", maintain_order=True)
                .agg(pl.col("price").first().alias("open"), pl.col("price").max().alias("high"),
                     pl.col("price").min().alias("low"), pl.col("price").last().alias("close"),
                     pl.col("volume").sum().alias("volume")))

    def bars(r):
        out = {n: r[n].to_numpy() for n in ("open", "high", "low", "close", "volume")}
        k = r["key"].to_numpy()
        out["ts"] = to_ns(k // 10000, k % 10000 * 100)
        return out

    return run, bars, {"threads": pl.thread_pool_size()}


def duckdb_setup(ticks, ts, calendar, template, threads):
    import duckdb
    import numpy as np
    import pyarrow as pa

    con = duckdb.connect()
    con.execute(f"SET threads={threads}")
    setting = con.execute("SELECT current_setting('threads')").fetchall()[0][0]
    assert int(setting) == threads, setting
    source = pa.table({"ts": pa.array(ts, pa.timestamp("ns")), "price": ticks["price"],
                       "volume": ticks["volume"], "row": np.arange(len(ts), dtype=np.int64)})
    con.register("source", source)
    # Whole seconds, so the microsecond TIMESTAMP holds them exactly.
    con.execute("CREATE TABLE ticks AS SELECT ts::TIMESTAMP AS ts, price, volume, row FROM source")
    con.unregister("source")
    del source
    query = """SELECT time_bucket(INTERVAL '1 minute', ts) AS ts,
                      arg_min(price, row) AS open, max(price) AS high, min(price) AS low,
                      arg_max(price, row) AS close, sum(volume) AS volume
               FROM ticks GROUP BY 1 ORDER BY 1"""

    def run():
        result = con.sql(query)
        fetch = getattr(result, "to_arrow_table", None) or result.arrow  # the name before 1.4
        return fetch()

    def bars(r):
        out = {n: r.column(n).to_numpy() for n in ("open", "high", "low", "close", "volume")}
        out["ts"] = r.column("ts").cast(pa.timestamp("ns")).cast(pa.int64()).to_numpy()
        return out

    return run, bars, {"threads": int(setting)}


def pandas_setup(ticks, ts, calendar, template, threads):
    import pandas as pd

    frame = pd.DataFrame({"price": ticks["price"], "volume": ticks["volume"]},
                         index=pd.DatetimeIndex(ts.view("datetime64[ns]")))

    def run():
        resampler = frame.resample("1min")
        bars = resampler["price"].ohlc()
        bars["volume"] = resampler["volume"].sum()
        return bars[bars["open"].notna()]

    def bars(r):
        out = {n: r[n].to_numpy() for n in ("open", "high", "low", "close", "volume")}
        out["ts"] = r.index.as_unit("ns").asi8
        return out

    return run, bars, {"threads": 1}


SETUPS = {"vokutil": vokutil_setup, "vokutil_datetime": vokutil_datetime_setup,
          "polars_dynamic": polars_dynamic_setup,
          "polars_int_key": polars_int_key_setup, "duckdb": duckdb_setup, "pandas": pandas_setup}


def same_bars(got: dict, want: dict) -> str | None:
    """What differs between two sets of bars, or None."""
    import numpy as np

    if len(got["ts"]) != len(want["ts"]):
        return f"{len(got['ts'])} bars, not {len(want['ts'])}"
    for column in ("ts", "open", "high", "low", "close", "volume"):
        a, b = np.asarray(got[column]), np.asarray(want[column])
        if not np.array_equal(a.astype(b.dtype), b):
            first = int(np.flatnonzero(a.astype(b.dtype) != b)[0])
            return f"column {column} differs first at bar {first}: {a[first]} against {b[first]}"
    return None


def child(args) -> int:
    """One contender: pinned, input built, bars checked, then one timed call
    for every `run` line on stdin."""
    cores = {int(c) for c in args.cores.split(",")}
    os.sched_setaffinity(0, cores)
    assert os.sched_getaffinity(0) == cores, os.sched_getaffinity(0)
    threads = len(cores)
    for name in THREAD_VARIABLES:
        assert os.environ.get(name) == str(threads), (name, os.environ.get(name))
    import pyarrow as pa

    pa.set_cpu_count(threads)
    pa.set_io_thread_count(threads)
    assert pa.cpu_count() == threads and pa.io_thread_count() == threads

    ticks, ts, calendar, template = history(args.ticks, args.seed, args.child != "vokutil")
    want = vokutil_setup(ticks, ts, calendar, template, threads)
    want = want[1](want[0]())
    run, bars, facts = SETUPS[args.child](ticks, ts, calendar, template, threads)
    if args.child != "vokutil":
        del ticks, ts  # the peer keeps only its own input
    gc.collect()
    wrong = same_bars(bars(run()), want)
    if wrong is not None:
        print(f"{CONTENDERS[args.child]}: the bars are not vokutil's: {wrong}", file=sys.stderr)
        return 1
    print(json.dumps({"ready": True, "bars": len(want["ts"]), "cores": sorted(cores), **facts}),
          flush=True)
    for line in sys.stdin:
        if line.strip() != "run":
            break
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        result = run()
        seconds = time.perf_counter() - start
        gc.enable()
        del result
        print(json.dumps({"seconds": seconds}), flush=True)
    return 0


# --- the parent -----------------------------------------------------------

class Contender:
    def __init__(self, name: str, args, ticks: int):
        threads = len(args.cores.split(","))
        env = dict(os.environ, **{v: str(threads) for v in THREAD_VARIABLES})
        command = [sys.executable, os.path.abspath(__file__), "--child", name, "--ticks", str(ticks),
                   "--seed", str(args.seed), "--cores", args.cores]
        self.name = name
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.facts = None
        self.best = float("inf")

    def ready(self) -> dict:
        line = self.process.stdout.readline()
        if not line:
            self.process.wait()
            raise SystemExit(f"{CONTENDERS[self.name]}: failed before timing "
                             f"(exit {self.process.returncode}; its message above)")
        self.facts = json.loads(line)
        return self.facts

    def run(self) -> float:
        self.process.stdin.write("run\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit(f"{CONTENDERS[self.name]}: ended during a timed round")
        seconds = json.loads(line)["seconds"]
        self.best = min(self.best, seconds)
        return seconds

    def close(self) -> None:
        self.process.stdin.close()
        if self.process.wait() != 0:
            raise SystemExit(f"{CONTENDERS[self.name]}: exit {self.process.returncode}")


def available_bytes() -> int:
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def measure(args, ticks: int, peers: list[str]) -> list[dict]:
    """Rounds of vokutil and the peers at one size; the peers in as many
    turns as memory needs, each turn beside the same vokutil process."""
    budget = args.memory_fraction * available_bytes() - SETUP_BYTES_A_TICK["vokutil"] * ticks
    turns, turn, used = [], [], 0.0
    for name in peers:
        need = SETUP_BYTES_A_TICK[name] * ticks
        if turn and used + need > budget:
            turns.append(turn)
            turn, used = [], 0.0
        turn.append(name)
        used += need
    if turn:
        turns.append(turn)
    ours = Contender("vokutil", args, ticks)
    ours.ready()
    rows = []
    for names in turns:
        group = [Contender(n, args, ticks) for n in names]
        for c in group:
            c.ready()
        ours_best = float("inf")
        everyone = [ours] + group
        for r in range(args.rounds):
            for c in everyone[r % len(everyone):] + everyone[:r % len(everyone)]:
                seconds = c.run()
                if c is ours:
                    ours_best = min(ours_best, seconds)
        for c in group:
            rows.append({"ticks": ticks, "name": c.name, "seconds": c.best, "threads": c.facts["threads"],
                         "vokutil_seconds": ours_best, "ratio": c.best / ours_best,
                         "together_with": names, "bars": c.facts["bars"]})
            c.close()
    rows.insert(0, {"ticks": ticks, "name": "vokutil", "seconds": ours.best, "threads": ours.facts["threads"],
                    "vokutil_seconds": ours.best, "ratio": 1.0, "together_with": ["vokutil"],
                    "bars": ours.facts["bars"]})
    ours.close()
    return rows


def table(rows: list[dict], args) -> str:
    lines = [f"cores {args.cores} (one process each, pinned); {args.rounds} rounds alternating, "
             f"the best of each; load average {os.getloadavg()[0]:.1f} at the end", "",
             "| ticks | contender | threads | best s | ns a tick | x vokutil, same rounds |",
             "|---|---|---|---|---|---|"]
    for row in rows:
        lines.append(f"| {row['ticks']:.0e} | {CONTENDERS[row['name']]} | {row['threads']} | "
                     f"{row['seconds']:.4f} | {row['seconds'] / row['ticks'] * 1e9:.2f} | "
                     f"{row['ratio']:.2f} |")
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100000,1000000,10000000",
                        help="tick counts, comma separated")
    parser.add_argument("--peers", default="polars_dynamic,polars_int_key,duckdb,pandas",
                        help="of " + ", ".join(n for n in CONTENDERS if n != "vokutil"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cores", help="the cores every process is pinned to, comma separated; "
                        "their number is the thread count (default: the last core this "
                        "process may use)")
    parser.add_argument("--memory-fraction", type=float, default=0.5,
                        help="share of the available memory the processes of a turn may take")
    parser.add_argument("--smoke", action="store_true", help="10^4 ticks, one round")
    parser.add_argument("--markdown-out", help="also write the table here")
    parser.add_argument("--json-out", help="also write the rows here")
    parser.add_argument("--child", choices=list(CONTENDERS), help=argparse.SUPPRESS)
    parser.add_argument("--ticks", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(args)
    if args.cores is None:
        args.cores = str(max(os.sched_getaffinity(0)))
    if args.smoke:
        args.sizes, args.rounds = "10000", 1
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in CONTENDERS or p == "vokutil":
            parser.error(f"--peers: unknown peer {p}")
    rows = []
    for ticks in (int(s) for s in args.sizes.split(",")):
        rows += measure(args, ticks, peers)
        print(table([r for r in rows if r["ticks"] == ticks], args), flush=True)
    text = table(rows, args)
    if args.markdown_out:
        with open(args.markdown_out, "w") as f:
            f.write(text + "\n")
    if args.json_out:
        with open(args.json_out, "w") as f:
            json.dump(rows, f, indent=1)
    print("peers' bars equal vokutil's" + (" (smoke run)" if args.smoke else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
