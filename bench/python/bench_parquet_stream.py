#!/usr/bin/env python3
"""Parquet to bars through a BarStream, each record batch folded as it is
decoded, next to pyarrow's read of the same columns alone, in one run.

The input: the ticks of bench_bars.py (10^7 over 20 trading days of a product
with a night session, to one-minute bars) in one Parquet file. The process is
pinned to the given cores before pyarrow starts its threads, so every
contender has the same cores; rounds alternate between the contenders and
the best round of each counts, with the ratio of each round's pair kept to
show the spread. The streamed bars are checked equal to those of one
vokutil.bars call over the file, bit for bit, before anything is timed.

    python bench/python/bench_parquet_stream.py                # 10^7 ticks
    python bench/python/bench_parquet_stream.py --smoke        # tiny, checks only
    python bench/python/bench_parquet_stream.py --cores 0-7    # pinned to these cores
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time


def cores_of(text: str) -> set:
    """'0-3,6' as {0, 1, 2, 3, 6}."""
    out = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        out.update(range(int(first), int(last or first) + 1))
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ticks", type=int, default=10_000_000)
    parser.add_argument("--days", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cores", help="the cores to pin to, as 0-7 (default: those the process may use)")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round")
    parser.add_argument("--markdown-out", help="also write the table here")
    args = parser.parse_args()
    if args.smoke:
        args.ticks, args.days, args.rounds = 20_000, 3, 1
    # Pinned before pyarrow (and its thread pools) is imported, so that its
    # threads inherit the cores.
    cores = cores_of(args.cores) if args.cores else os.sched_getaffinity(0)
    os.sched_setaffinity(0, cores)
    assert os.sched_getaffinity(0) == cores

    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq

    import vokutil

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from bench_bars import TEMPLATE, history

    calendar = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(TEMPLATE)
    ticks = history(args.ticks, args.days, args.seed)
    names = list(ticks)

    def streamed(path):
        stream = vokutil.BarStream(calendar, template, freq="1m", output="numpy")
        bars = vokutil.parquet.read_ticks(path, stream=stream)
        last = stream.finish()
        return {k: np.concatenate([bars[k], last[k]]) for k in bars}

    with tempfile.TemporaryDirectory(prefix="vokutil-bench-") as directory:
        path = os.path.join(directory, "ticks.parquet")
        pq.write_table(pa.table(ticks), path)
        want = vokutil.bars(ticks, freq="1m", calendar=calendar, template=template, output="numpy")
        got = streamed(path)
        for column, values in want.items():
            same = (np.array_equal(got[column].view(np.int64), values.view(np.int64)) if values.dtype.kind == "f"
                    else np.array_equal(got[column], values))
            if not same:
                raise SystemExit(f"read_ticks(stream=): column {column} differs from vokutil.bars")

        contenders = {
            "pyarrow read": lambda: pq.read_table(path, columns=names),
            "read_ticks(stream=) + finish": lambda: streamed(path),
            "read_ticks + bars": lambda: vokutil.bars(vokutil.parquet.read_ticks(path), freq="1m",
                                                      calendar=calendar, template=template, output="numpy"),
        }
        times = {name: [] for name in contenders}
        for _ in range(args.rounds):
            for name, run in contenders.items():
                start = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - start)

    read = times["pyarrow read"]
    lines = [f"cores: {len(cores)} (pinned); {args.ticks} ticks over {args.days} trading days; "
             f"{len(want['time'])} one-minute bars; best of {args.rounds} alternating rounds; "
             f"load average {os.getloadavg()[0]:.1f}", "",
             "| Parquet | seconds | × pyarrow read (best) | × pyarrow read (each round's, median and range) |",
             "|---|---|---|---|"]
    for name, spent in times.items():
        rounds = [t / r for t, r in zip(spent, read)]
        lines.append(f"| {name} | {min(spent):.4f} | {min(spent) / min(read):.2f} | "
                     f"{statistics.median(rounds):.2f} ({min(rounds):.2f} to {max(rounds):.2f}) |")
    ratio = min(times["read_ticks(stream=) + finish"]) / min(read)
    lines += ["", f"goal: read_ticks(stream=) within 1.3x of the pyarrow read: {ratio:.2f}"]
    text = "\n".join(lines)
    print(text)
    if args.markdown_out:
        with open(args.markdown_out, "w") as f:
            f.write(text + "\n")
    print("streamed bars equal vokutil.bars" + (" (smoke run)" if args.smoke else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
