#!/usr/bin/python3
"""voKUtil against pandas on the same bars.

Generates the data of the C++ peer cases (bench/bench_peer.cpp) with the same
seeded formulas (bench/data.cpp), checks that pandas and the library produce
the same bars where their rules coincide (every bar real, weeks Sunday to
Saturday), then times both in this run: pandas here, the C++ side by running
the benchmark binary on its Peer/ cases, its large vectors on transparent
huge pages as numpy's arrays are. Prints how many times faster the library
is than pandas.
Usage: /usr/bin/python3 bench/compare_pandas.py --bench build-bench/bench/vokutil_bench
       [--repetitions N] [--markdown-out FILE]
"""
import argparse
import io
import json
import os
import statistics
import subprocess
import sys
import timeit

import numpy as np
import pandas as pd

# ---- the generators of bench/data.cpp ------------------------------------

STEP, HIGH, LOW, VOLUME = 0, 1, 2, 3  # stream numbers, as in data.cpp


def mix(seed, i):
    """splitmix64 of the i-th number of stream `seed` (i a uint64 array)."""
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + (i + np.uint64(1)) * np.uint64(0x9E3779B97F4A7C15)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))


def volumes(n, seed):
    return (mix(seed + VOLUME, np.arange(n, dtype=np.uint64)) % np.uint64(100) + np.uint64(1)).astype(float)


def random_walk(n, seed):
    """open, high, low, close of bar i in cents/100, close of i-1 opening i."""
    i = np.arange(n, dtype=np.uint64)
    step = (mix(seed + STEP, i) % np.uint64(21)).astype(np.int64) - 10
    close = 100000 + np.cumsum(step)
    open_ = np.concatenate(([100000], close[:-1]))
    high = np.maximum(open_, close) + (mix(seed + HIGH, i) % np.uint64(5)).astype(np.int64)
    low = np.minimum(open_, close) - (mix(seed + LOW, i) % np.uint64(5)).astype(np.int64)
    return open_ / 100.0, high / 100.0, low / 100.0, close / 100.0


def day_ticks(n, date, seed):
    i = np.arange(n, dtype=np.uint64)
    cents = 100000 + np.cumsum((mix(seed + STEP, i) % np.uint64(21)).astype(np.int64) - 10)
    seconds = (np.arange(n, dtype=np.int64) * 86400) // n
    index = pd.Timestamp(str(date)) + pd.to_timedelta(seconds, unit="s")
    return pd.DataFrame({"price": cents / 100.0, "volume": volumes(n, seed)}, index=index)


# ---- the cases -----------------------------------------------------------

OHLCV = ["open", "high", "low", "close", "volume"]
# The resample aggregation of bars: the fold of the library's merges when every bar is real.
BAR_RULES = {"open": "first", "high": "max", "low": "min", "close": "last", "volume": "sum"}


def minute_stamps(bars):
    """pandas minute bars named by the date and time of their start."""
    return bars.set_axis(bars.index.strftime("%Y%m%d,%H%M%S"))


def dumped_minute_bars(dump):
    """The library's minute bars of a dump, named as minute_stamps names them."""
    return dump.set_axis(dump["date"].astype(str) + "," + dump["time"].astype(str).str.zfill(6))[OHLCV]


def ticks_case(n):
    ticks = day_ticks(n, 20240315, 200)

    def work():
        return ticks.resample("1min").agg({"price": ["first", "max", "min", "last"], "volume": "sum"})

    def expected():
        bars = work()
        bars.columns = OHLCV
        return minute_stamps(bars)

    return {
        "name": f"{n} ticks of a day into one-minute bars",
        "cpp": [f"Peer/TicksToMinuteBars/{n}"],
        "dump": f"ticks_to_minute_bars/{n}",
        "shared": False,
        "work": work,
        "expected": expected,
        "actual": dumped_minute_bars,
    }


def seconds_case():
    n = 86400
    open_, high, low, close = random_walk(n, 600)
    index = pd.Timestamp("20240315") + pd.to_timedelta(np.arange(n), unit="s")
    bars = pd.DataFrame({"open": open_, "high": high, "low": low, "close": close,
                         "volume": volumes(n, 600)}, index=index)

    def work():
        return bars.resample("1min").agg(BAR_RULES)

    return {
        "name": "one-second bars of a day into one-minute bars",
        "cpp": ["Peer/SecondsToMinuteBars/86400"],
        "dump": "seconds_to_minute_bars",
        "shared": True,
        "work": work,
        "expected": lambda: minute_stamps(work()),
        "actual": dumped_minute_bars,
    }


# pandas rule of each period, and the key that names a period given a date in
# it: Sunday-to-Saturday weeks are named by their Saturday.
PERIODS = {
    "week": ("W-SAT", lambda d: (d + pd.to_timedelta((5 - d.weekday) % 7, unit="D")).strftime("%Y%m%d")),
    "month": ("M", lambda d: d.strftime("%Y%m")),
    "quarter": ("Q", lambda d: d.year.astype(str) + "Q" + d.quarter.astype(str)),
    "year": ("A", lambda d: d.year.astype(str)),
}


def period_case(period):
    n = 2520
    open_, high, low, close = random_walk(n, 700)
    index = pd.bdate_range("2014-01-02", periods=n)
    days = pd.DataFrame({"open": open_, "high": high, "low": low, "close": close,
                         "volume": volumes(n, 700)}, index=index)
    rule, key = PERIODS[period]

    def work():
        return days.resample(rule).agg(BAR_RULES)

    def expected():
        out = work()
        return out.set_axis(key(out.index))

    def actual(dump):
        # A period bar carries the date of the day that opened it, or the
        # first day of its quarter's last month (yyyy0301 ...), its year's
        # last month (yyyy1201); either lies in the period.
        dates = pd.DatetimeIndex(pd.to_datetime(dump["date"].astype(str), format="%Y%m%d"))
        return dump.set_axis(key(dates))[OHLCV]

    return {
        "name": f"{n} day bars into {period} bars",
        # Bar by bar into the whole series built so far, as the engine
        # merges each day; and in one pass, each day merged into the open
        # period bar alone (the bulk fold the API allows).
        "cpp": [f"Peer/DaysTo_{period}/{kind}/{how}{n}" for how in ("", "one_pass/")
                for kind in ("value", "shared")],
        "dump": f"days_to_{period}",
        "shared": None,
        "work": work,
        "expected": expected,
        "actual": actual,
    }


CASES = [lambda: ticks_case(100000), lambda: ticks_case(1000000), seconds_case] + [
    (lambda p: lambda: period_case(p))(p) for p in PERIODS]

# ---- checking and timing -------------------------------------------------


def run_dump(bench, name):
    out = subprocess.run([bench, f"--dump={name}"], check=True, capture_output=True, text=True).stdout
    return pd.read_csv(io.StringIO(out), dtype={"time": str}, float_precision="round_trip")


def same_bars(expected, actual):
    if len(expected) != len(actual):
        return f"{len(expected)} pandas bars against {len(actual)} library bars"
    if list(expected.index) != list(actual.index):
        return "the bars are stamped differently"
    for column in OHLCV:
        a = expected[column].to_numpy(dtype=float)
        b = actual[column].to_numpy(dtype=float)
        if not np.array_equal(a, b):
            k = int(np.argmax(a != b))
            return f"{column} differs at bar {k} ({expected.index[k]}): pandas {a[k]!r}, library {b[k]!r}"
    return None


def huge_page_env():
    """The environment of the C++ side: numpy asks for transparent huge pages
    for every array of 4 MB or more (madvise), so pandas reads its columns
    with few TLB misses; glibc's hugetlb tunable gives the C++ side's large
    vectors the same pages."""
    env = dict(os.environ)
    tunables = [t for t in env.get("GLIBC_TUNABLES", "").split(":") if t]
    env["GLIBC_TUNABLES"] = ":".join(tunables + ["glibc.malloc.hugetlb=1"])
    return env


def cpp_times(bench, names, repetitions):
    pattern = "^(" + "|".join(names) + ")$"
    out = subprocess.run(
        [bench, f"--benchmark_filter={pattern}", "--benchmark_format=json",
         f"--benchmark_repetitions={repetitions}", "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True, env=huge_page_env()).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name", "median") == "median":
            times[b["run_name"]] = b["real_time"] * scale[b["time_unit"]]
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True, help="path of vokutil_bench")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--markdown-out", help="also write the table as markdown to this file")
    args = parser.parse_args()

    cases = [make() for make in CASES]
    failed = 0
    for case in cases:
        problem = same_bars(case["expected"](), case["actual"](run_dump(args.bench, case["dump"])))
        if problem:
            print(f"DIFFERENT BARS in '{case['name']}': {problem}")
            failed += 1
    if failed:
        sys.exit(1)
    print(f"pandas {pd.__version__}: both sides give the same bars in all {len(cases)} cases")

    # Rounds of one C++ run and one pandas run of every case, so that both
    # sides see the machine in the same state; the medians are compared.
    names = [name for c in cases for name in c["cpp"]]
    cpp_runs = {name: [] for name in names}
    pandas_runs = {case["name"]: [] for case in cases}
    for _ in range(args.repetitions):
        for name, seconds in cpp_times(args.bench, names, 1).items():
            cpp_runs[name].append(seconds)
        for case in cases:
            pandas_runs[case["name"]].append(timeit.timeit(case["work"], number=1))
    cpp = {name: statistics.median(runs) for name, runs in cpp_runs.items()}
    header = ("case", "C++ benchmark", "pandas ms", "voKUtil ms", "x pandas", "goal")
    md = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    missed = 0
    for case in cases:
        pandas_s = statistics.median(pandas_runs[case["name"]])
        for name in case["cpp"]:
            cpp_s = cpp[name]
            speedup = pandas_s / cpp_s
            # Shared records cost one allocation each, which bounds any
            # implementation; value records are held to more.
            shared = case["shared"] if case["shared"] is not None else "/shared/" in name
            need = 3.0 if shared else 5.0
            verdict = f">= {need:g}x: " + ("met" if speedup >= need else "MISSED")
            missed += speedup < need
            how = ""
            if name.startswith("Peer/DaysTo_"):
                how = ", in one pass" if "/one_pass/" in name else ", bar by bar"
            cells = (f"{case['name']}{how} ({'shared' if shared else 'value'})", name,
                     f"{pandas_s * 1e3:.3f}", f"{cpp_s * 1e3:.3f}", f"{speedup:.1f}", verdict)
            md.append("| " + " | ".join(cells) + " |")
            print(f"{cells[0]:66} {cells[2]:>10} {cells[3]:>10} {cells[4]:>7}x  {cells[5]}")
    if args.markdown_out:
        with open(args.markdown_out, "w") as f:
            f.write("\n".join(md) + "\n")
    print(f"goals missed: {missed}")


if __name__ == "__main__":
    main()
