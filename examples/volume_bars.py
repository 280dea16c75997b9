#!/usr/bin/env python3
"""Volume bars beside time bars of the same ticks, drawn into a directory.

    build-python/venv/bin/python examples/volume_bars.py out/ --threshold 1500

Makes a trading day of ticks whose pace changes through the day (a busy
open, a quiet midday, a busy close), then draws two charts side by side:
one-minute time bars (vokutil.bars), which hold whatever each minute
traded, and volume bars (vokutil.info_bars), which hold about --threshold
each, so that a busy hour gives many bars and a quiet one few. Writes
out/volume_bars.png and prints one line per chart.
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

import vokutil

TEMPLATE = "09:00-10:15,10:30-11:30,13:30-15:00"
DAY = 20240315
# The colours of kutil's charts: up bars (close at or above open) green, down bars red.
UP_COLOUR, DOWN_COLOUR = "#1a9850", "#d73027"


def sample_ticks(seed: int = 1) -> dict:
    """One trading day of ticks, many a minute near the open and the close, few at midday."""
    rng = np.random.default_rng(seed)
    calendar = vokutil.Calendar()
    minutes = calendar.slots(DAY, vokutil.SessionTemplate.parse(TEMPLATE), "1m", output="numpy")
    starts = minutes["startTime"].astype(np.int64)
    hour = starts // 10000 + starts // 100 % 100 / 60
    pace = np.where((hour < 9.75) | (hour >= 14.5), 40, np.where((hour >= 10.5) & (hour < 11.5), 4, 12))
    times = []
    for start, count in zip(starts, pace):
        times.append(start + np.sort(rng.integers(0, 60, count)))
    time = np.concatenate(times).astype(np.uint32)
    price = np.round(3500 + np.cumsum(rng.normal(0, 0.4, len(time))), 1)
    volume = rng.integers(1, 30, len(time)).astype(np.float64)
    return {"calendarDate": np.full(len(time), DAY, np.uint32), "time": time, "price": price,
            "volume": volume}


def candles(axes, bars, title: str) -> None:
    """Candlesticks by bar number, labelled with the time of each bar's last tick."""
    n = len(bars["open"])
    x = np.arange(n)
    colour = np.where(bars["close"] >= bars["open"], UP_COLOUR, DOWN_COLOUR)
    axes.vlines(x, bars["low"], bars["high"], color=colour, linewidth=0.8)
    body = np.maximum(np.abs(bars["close"] - bars["open"]), 1e-9)
    axes.bar(x, body, bottom=np.minimum(bars["open"], bars["close"]), color=colour, width=0.7)
    step = max(1, n // 6)
    axes.set_xticks(x[::step])
    axes.set_xticklabels([f"{t // 10000:02d}:{t // 100 % 100:02d}" for t in bars["time"][::step]])
    axes.set_title(title)


def draw(time_bars, volume_bars, threshold: float, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, panels = plt.subplots(2, 2, figsize=(12, 6), dpi=100, sharex="col",
                                  gridspec_kw={"height_ratios": [3, 1]})
    for column, (bars, title) in enumerate(((time_bars, "time bars (1m)"),
                                            (volume_bars, f"volume bars ({threshold:g} each)"))):
        candles(panels[0][column], bars, f"{title}: {len(bars['open'])} bars")
        panels[1][column].bar(np.arange(len(bars["volume"])), bars["volume"], width=0.7, color="#4575b4")
        panels[1][column].set_ylabel("volume")
    panels[0][0].set_ylabel("price")
    figure.tight_layout()
    # Written whole under a temporary name, then renamed into place.
    temporary = path + ".tmp.png"
    figure.savefig(temporary)
    plt.close(figure)
    os.replace(temporary, path)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", help="where to write volume_bars.png (made if missing)")
    parser.add_argument("--threshold", type=float, default=1500.0, help="volume of each volume bar")
    args = parser.parse_args(argv)
    ticks = sample_ticks()
    time_bars = vokutil.bars(ticks, freq="1m", template=TEMPLATE, output="numpy")
    volume_bars = vokutil.info_bars(ticks, threshold=args.threshold, clock="volume", template=TEMPLATE,
                                    output="numpy")
    os.makedirs(args.directory, exist_ok=True)
    path = os.path.join(args.directory, "volume_bars.png")
    draw(time_bars, volume_bars, args.threshold, path)
    for name, bars in (("time bars (1m)", time_bars), ("volume bars", volume_bars)):
        volume = bars["volume"]
        print(f"{name}: {len(volume)} bars, volume {volume.min():g} to {volume.max():g}")
    print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
