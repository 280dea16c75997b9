"""A live feed's one-minute bars with vokutil.BarStream.

The feed here is simulated: one trading day of ticks, delivered in small
batches as a market-data callback would deliver them, with a clock that ticks
every few seconds between batches. Each bar is printed as soon as it closes:
by the first tick of a later slot, or by the clock passing its slot's end
(plus the close delay). At the end the bars are checked against one
vokutil.bars call over the whole day, which they equal bit for bit.

    python examples/live_bars.py [--seed N] [--close-delay SECONDS]
"""

from __future__ import annotations

import argparse
import sys

import numpy as np

import vokutil

TEMPLATE = "09:00-10:15,10:30-11:30,13:30-15:00"
DAY = 20240315


def feed(seed: int):
    """The day's ticks in batches, each with the clock time at which it
    arrives: (hhmmss clock, batch of ticks)."""
    rng = np.random.default_rng(seed)
    seconds = np.sort(rng.integers(9 * 3600, 15 * 3600 + 1, 4000))
    times = (seconds // 3600 * 10000 + seconds // 60 % 60 * 100 + seconds % 60).astype(np.uint32)
    price = 3500 + np.cumsum(rng.integers(-2, 3, seconds.size)) / 2
    volume = rng.integers(1, 20, seconds.size).astype(np.float64)
    at = 0
    while at < seconds.size:
        n = int(rng.integers(1, 40))
        batch = slice(at, at + n)
        yield int(times[min(at + n, seconds.size) - 1]), {
            "calendarDate": np.full(len(times[batch]), DAY, np.uint32), "time": times[batch],
            "price": price[batch], "volume": volume[batch]}
        at += n


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--close-delay", type=int, default=2)
    args = parser.parse_args(argv)

    stream = vokutil.BarStream(vokutil.Calendar(), TEMPLATE, freq="1m", close_delay=args.close_delay,
                               output="numpy")
    emitted = []

    def publish(bars):
        for i in range(bars["close"].size):
            print(f"{bars['calendarDate'][i]} {bars['time'][i]:06d} open {bars['open'][i]:.1f} "
                  f"high {bars['high'][i]:.1f} low {bars['low'][i]:.1f} close {bars['close'][i]:.1f} "
                  f"volume {bars['volume'][i]:.0f}")
        emitted.append(bars)

    everything = []
    for clock, batch in feed(args.seed):
        everything.append(batch)
        publish(stream.push(batch))
        publish(stream.advance_to((DAY, clock)))  # the clock at the batch's arrival
    publish(stream.advance_to((DAY, 150001)))  # past the close: the day's last bar
    publish(stream.finish())

    ticks = {k: np.concatenate([b[k] for b in everything]) for k in everything[0]}
    whole = vokutil.bars(ticks, freq="1m", template=TEMPLATE, output="numpy")
    live = {k: np.concatenate([b[k] for b in emitted]) for k in ("time", "open", "high", "low", "close",
                                                                  "volume")}
    same = all(np.array_equal(live[k], whole[k]) for k in live)
    print(f"{live['close'].size} bars, the same as one vokutil.bars call: {same}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
