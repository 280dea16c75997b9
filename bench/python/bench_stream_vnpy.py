"""vokutil.BarStream's single-tick push against vn.py's BarGenerator.update_tick.

The same 10^5 ticks of one day (one-minute bars, prices a random walk), each
contender in its own process pinned to one core, rounds alternating. What is
built before timing: for vokutil a dict of one-row numpy columns per tick
(calendarDate, time, price, volume), for vn.py a TickData per tick (datetime,
last_price, cumulative volume). The bars are compared first: open, high, low
and close of every minute vn.py closes (it closes a minute on the next
minute's first tick, so its last minute stays open).

    python bench/python/bench_stream_vnpy.py --vnpy-python /tmp/venv/bin/python [--rounds 3]

The vn.py interpreter is a separate environment with ``pip install vnpy``.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time

TICKS = 100_000
DAY = 20240315


def ticks():
    import numpy as np

    rng = np.random.default_rng(5)
    seconds = np.sort(rng.integers(9 * 3600, 15 * 3600, TICKS))
    price = 3500 + np.cumsum(rng.integers(-2, 3, TICKS)) / 2
    volume = rng.integers(1, 20, TICKS).astype(np.float64)
    return seconds, price, volume


def run_vokutil():
    import numpy as np

    import vokutil

    seconds, price, volume = ticks()
    hhmmss = (seconds // 3600 * 10000 + seconds // 60 % 60 * 100 + seconds % 60).astype(np.uint32)
    rows = [{"calendarDate": np.array([DAY], np.uint32), "time": hhmmss[i:i + 1], "price": price[i:i + 1],
             "volume": volume[i:i + 1]} for i in range(TICKS)]
    stream = vokutil.BarStream(vokutil.Calendar(), "09:00-15:00", freq="1m", output="numpy")
    bars = []
    start = time.perf_counter()
    for row in rows:
        out = stream.push(row)
        if out["close"].size:
            bars.append(out)
    elapsed = time.perf_counter() - start
    # The same ticks through push_tick, the scalar form a feed callback has.
    scalars = [(DAY, int(hhmmss[i]), float(price[i]), float(volume[i])) for i in range(TICKS)]
    stream = vokutil.BarStream(vokutil.Calendar(), "09:00-15:00", freq="1m", output="numpy")
    ticked = []
    start = time.perf_counter()
    for row in scalars:
        out = stream.push_tick(*row)
        if out is not None:
            ticked.append(out)
    scalar_elapsed = time.perf_counter() - start
    assert [b["close"].tolist() for b in ticked] == [b["close"].tolist() for b in bars]
    minutes = [[int(b["time"][i]) // 100, float(b["open"][i]), float(b["high"][i]), float(b["low"][i]),
                float(b["close"][i])] for b in bars for i in range(b["close"].size)]
    return {"push": elapsed, "push_tick": scalar_elapsed}, minutes


def run_vnpy():
    import datetime

    from vnpy.trader.constant import Exchange
    from vnpy.trader.object import TickData
    from vnpy.trader.utility import BarGenerator

    seconds, price, volume = ticks()
    base = datetime.datetime(2024, 3, 15)
    cumulative = volume.cumsum()
    rows = [TickData(gateway_name="bench", symbol="X", exchange=Exchange.SHFE,
                     datetime=base + datetime.timedelta(seconds=int(seconds[i])), last_price=float(price[i]),
                     volume=float(cumulative[i])) for i in range(TICKS)]
    bars = []
    generator = BarGenerator(bars.append)
    start = time.perf_counter()
    for row in rows:
        generator.update_tick(row)
    elapsed = time.perf_counter() - start
    minutes = [[b.datetime.hour * 100 + b.datetime.minute, b.open_price, b.high_price, b.low_price,
                b.close_price] for b in bars]
    return {"update_tick": elapsed}, minutes


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--contender", choices=["vokutil", "vnpy"])
    parser.add_argument("--vnpy-python", default=os.environ.get("VNPY_PYTHON"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--core", type=int, default=2)
    args = parser.parse_args()
    if args.contender:
        seconds, minutes = run_vokutil() if args.contender == "vokutil" else run_vnpy()
        json.dump({"seconds": seconds, "minutes": minutes}, sys.stdout)
        return 0
    if not args.vnpy_python:
        print("give --vnpy-python (an interpreter with vnpy installed)", file=sys.stderr)
        return 2
    pythons = {"vokutil": sys.executable, "vnpy": args.vnpy_python}
    results = {}
    minutes = {}
    for _ in range(args.rounds):
        for name, python in pythons.items():
            done = subprocess.run(["taskset", "-c", str(args.core), python, __file__, "--contender", name],
                                  capture_output=True, text=True, check=True)
            out = json.loads(done.stdout)
            for case, seconds in out["seconds"].items():
                results.setdefault(f"{name} {case}", []).append(seconds)
            minutes[name] = out["minutes"]
    ours = {m[0]: m[1:] for m in minutes["vokutil"]}
    theirs = {m[0]: m[1:] for m in minutes["vnpy"]}
    same = all(ours.get(k) == v for k, v in theirs.items())
    print(f"bars agree on the {len(theirs)} minutes vn.py closed: {same}")
    for name, times in results.items():
        best = min(times)
        print(f"{name:20s} {best * 1e9 / TICKS:8.0f} ns a tick (best of {len(times)}: "
              + ", ".join(f"{t:.3f}" for t in times) + " s)")
    peer = min(results["vnpy update_tick"])
    for case in ("push", "push_tick"):
        print(f"vokutil {case} / vn.py update_tick: {min(results['vokutil ' + case]) / peer:.2f}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
