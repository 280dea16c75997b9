#!/usr/bin/env python3
"""Bars from a Parquet tick file, drawn as candlesticks with volume into a PNG.

    build-python/venv/bin/python examples/plot_bars.py ticks.parquet bars.png --sample --freq 5m \\
        --template "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"

The ticks (columns calendarDate, time, price, volume, or timestamp with
--tz) may span many days; the chart shows one trading day (--day, default
the last). --sample writes a generated week of ticks to the Parquet path
first, so the example runs on a fresh clone.
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

import vokutil
import vokutil.parquet

SAMPLE_TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
# The colours of kutil's charts: up bars (close at or above open) green, down bars red.
UP_COLOUR, DOWN_COLOUR = "#1a9850", "#d73027"


def write_sample(path: str, seed: int = 1, per_minute: int = 6) -> None:
    """A week of ticks of a product with a night session, as a Parquet file."""
    rng = np.random.default_rng(seed)
    calendar = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(SAMPLE_TEMPLATE)
    dates, times = [], []
    for day in calendar.trading_days(20240311, 20240315):
        minutes = calendar.slots(day, template, "1m", output="numpy")
        seconds = np.sort(rng.integers(0, 60, (len(minutes["startTime"]), per_minute)), axis=1)
        dates.append(np.repeat(minutes["startDate"], per_minute))
        times.append((minutes["startTime"][:, None] + seconds).ravel().astype(np.uint32))
    date, time = np.concatenate(dates), np.concatenate(times)
    price = np.round(3500 + np.cumsum(rng.normal(0, 0.4, len(date))), 1)
    volume = rng.integers(1, 30, len(date)).astype(np.float64)
    vokutil.parquet.write_bars({"calendarDate": date, "time": time, "price": price,
                                "volume": volume}, path)


def plot(bars, path: str, title: str, width: int, height: int) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    n = len(bars["open"])
    dpi = 100
    figure, (prices, volumes) = plt.subplots(2, 1, sharex=True, figsize=(width / dpi, height / dpi),
                                             dpi=dpi, gridspec_kw={"height_ratios": [3, 1]})
    x = np.arange(n)
    up = bars["close"] >= bars["open"]
    colour = np.where(up, UP_COLOUR, DOWN_COLOUR)
    prices.vlines(x, bars["low"], bars["high"], color=colour, linewidth=0.8)
    body_low = np.minimum(bars["open"], bars["close"])
    body = np.maximum(np.abs(bars["close"] - bars["open"]), 1e-9)
    prices.bar(x, body, bottom=body_low, color=colour, width=0.7)
    volumes.bar(x, bars["volume"], color=colour, width=0.7)
    step = max(1, n // 8)
    volumes.set_xticks(x[::step])
    volumes.set_xticklabels([f"{t // 10000:02d}:{t // 100 % 100:02d}" for t in bars["time"][::step]])
    prices.set_title(title)
    prices.set_ylabel("price")
    volumes.set_ylabel("volume")
    figure.tight_layout()
    temporary = path + ".tmp.png"
    figure.savefig(temporary, dpi=dpi)
    plt.close(figure)
    os.replace(temporary, path)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("ticks", help="Parquet file or directory of ticks")
    parser.add_argument("png", help="the chart to write")
    parser.add_argument("--freq", default="5m", help="bar frequency (default 5m)")
    parser.add_argument("--template", default=SAMPLE_TEMPLATE, help="the product's session template")
    parser.add_argument("--calendar", help="calendar CSV (default: weekends off)")
    parser.add_argument("--tz", help="exchange time zone, for a timestamp column")
    parser.add_argument("--day", type=int, help="trading day to draw (default: the last)")
    parser.add_argument("--size", default="1200x700", help="width x height in pixels")
    parser.add_argument("--sample", action="store_true", help="first write a generated week of ticks")
    args = parser.parse_args(argv)
    if os.path.abspath(args.ticks) == os.path.abspath(args.png):
        parser.error("the chart would overwrite the ticks")
    width, _, height = args.size.partition("x")
    if args.sample:
        write_sample(args.ticks)
    calendar = vokutil.Calendar.load(args.calendar) if args.calendar else vokutil.Calendar()
    ticks = vokutil.parquet.read_ticks(args.ticks)
    bars, summary = vokutil.bars(ticks, freq=args.freq, calendar=calendar, template=args.template,
                                 tz=args.tz, output="numpy", summary=True)
    if summary.bars == 0:
        print(f"{args.ticks}: no tick lies in a session of the template", file=sys.stderr)
        return 1
    day = args.day or int(bars["tradeDate"][-1])
    keep = bars["tradeDate"] == day
    if not keep.any():
        print(f"{args.ticks}: no bars on trading day {day}", file=sys.stderr)
        return 1
    plot({k: v[keep] for k, v in bars.items()}, args.png,
         f"{args.freq} bars of {day}", int(width), int(height))
    print(f"{args.png}: {int(keep.sum())} bars of {day}; {summary.used} of {summary.ticks} ticks used")
    return 0


if __name__ == "__main__":
    sys.exit(main())
