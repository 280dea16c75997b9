"""Seeded tick dataset for the distributed runner: a hive-partitioned Parquet
dataset instrument=NAME/date=YYYYMMDD/part-0.parquet of exchange-local ticks
(calendarDate, time, price, volume) with a night session over midnight, so
every trading day's ticks come from two or more date files (a Friday night's
from Friday's and Saturday's files, for Monday), plus a calendar file with
holidays and a mapping file.

    python bench/distributed/generate.py OUT --instruments 200 --days 20 --ticks-per-day 25000

Trading days come from vokutil's calendar; the script only decides where
ticks fall on the exchange's clock."""

from __future__ import annotations

import argparse
import datetime
import os

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import vokutil

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-trading-day"
# Exchange activity by clock time: the day sessions, and the night that opens
# on a trading day's evening and ends after midnight on the next date.
DAY_PARTS = ((9 * 3600, 10 * 3600 + 900), (10 * 3600 + 1800, 11 * 3600 + 1800), (13 * 3600 + 1800, 15 * 3600))
EVENING = (21 * 3600, 24 * 3600 - 1)
AFTER_MIDNIGHT = (0, 2 * 3600 + 1800)


def dates(start: int, count: int) -> list[int]:
    day = datetime.date(start // 10000, start // 100 % 100, start % 100)
    out = []
    for i in range(count):
        d = day + datetime.timedelta(days=i)
        out.append(d.year * 10000 + d.month * 100 + d.day)
    return out


def write_calendar(path: str, holidays: list[int]) -> None:
    with open(path, "w") as f:
        f.write("weekend,Sat,Sun\n")
        for day in holidays:
            f.write(f"holiday,{day}\n")


def write_mapping(path: str, calendar_name: str, template: str = TEMPLATE) -> None:
    with open(path, "w") as f:
        f.write("instrument,calendar,template,tz\n")
        f.write(f'*,{calendar_name},"{template}",\n')


def _ticks(rng, seconds_ranges, count):
    spans = np.array([hi - lo for lo, hi in seconds_ranges], dtype=float)
    which = rng.choice(len(spans), size=count, p=spans / spans.sum())
    lows = np.array([lo for lo, _ in seconds_ranges])
    return lows[which] + rng.integers(0, spans.astype(np.int64)[which] + 1)


def generate(root: str, *, instruments: int, start: int, calendar_days: int, ticks_per_day: int,
             seed: int, holidays: list[int] = (), noise: float = 0.002) -> dict:
    """Writes the dataset, ``calendar.csv`` and ``mapping.csv`` under
    ``root`` (ticks in ``root/ticks``) and returns their paths. A trading
    day's ticks number about ``ticks_per_day``; a share ``noise`` of extra
    ticks falls anywhere on the clock (breaks, weekends, holidays), which the
    bars leave out."""
    os.makedirs(root, exist_ok=True)
    calendar_path = os.path.join(root, "calendar.csv")
    write_calendar(calendar_path, list(holidays))
    mapping_path = os.path.join(root, "mapping.csv")
    write_mapping(mapping_path, "calendar.csv")
    calendar = vokutil.Calendar.load(calendar_path)
    days = dates(start, calendar_days)
    trading = {d: bool(calendar.is_trading_day(d)) for d in days}
    day_seconds = sum(hi - lo for lo, hi in DAY_PARTS)
    night_seconds = (EVENING[1] - EVENING[0]) + (AFTER_MIDNIGHT[1] - AFTER_MIDNIGHT[0])
    per_second = ticks_per_day / (day_seconds + night_seconds)
    total = 0
    for k in range(instruments):
        name = f"I{k:04d}"
        rng = np.random.default_rng([seed, k])
        price = 1000.0 + 10 * k
        for i, day in enumerate(days):
            parts = []
            if trading[day]:
                parts.extend(DAY_PARTS)
                parts.append(EVENING)
            if i > 0 and trading[days[i - 1]]:
                parts.append(AFTER_MIDNIGHT)
            count = int(per_second * sum(hi - lo for lo, hi in parts)) if parts else 0
            seconds = _ticks(rng, parts, count) if count else np.empty(0, np.int64)
            extra = rng.integers(0, 86400, int(noise * ticks_per_day) + 1)
            seconds = np.sort(np.concatenate([seconds, extra]))
            n = len(seconds)
            prices = np.round(price + np.cumsum(rng.normal(0, 0.2, n)), 1)
            if n:
                price = float(prices[-1])
            table = pa.table({
                "calendarDate": pa.array(np.full(n, day, np.uint32)),
                "time": pa.array((seconds // 3600 * 10000 + seconds // 60 % 60 * 100 + seconds % 60).astype(np.uint32)),
                "price": pa.array(prices),
                "volume": pa.array(rng.integers(1, 100, n).astype(np.float64)),
            })
            directory = os.path.join(root, "ticks", f"instrument={name}", f"date={day}")
            os.makedirs(directory, exist_ok=True)
            pq.write_table(table, os.path.join(directory, "part-0.parquet"))
            total += n
    return {"ticks": os.path.join(root, "ticks"), "calendar": calendar_path, "mapping": mapping_path,
            "template": TEMPLATE, "count": total}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("root")
    p.add_argument("--instruments", type=int, default=200)
    p.add_argument("--start", type=int, default=20240101)
    p.add_argument("--days", type=int, default=28, help="calendar days (28 hold 20 trading days)")
    p.add_argument("--ticks-per-day", type=int, default=25000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--holiday", type=int, action="append", default=[])
    a = p.parse_args()
    made = generate(a.root, instruments=a.instruments, start=a.start, calendar_days=a.days,
                    ticks_per_day=a.ticks_per_day, seed=a.seed, holidays=a.holiday)
    print(f"{made['count']} ticks in {made['ticks']}")


if __name__ == "__main__":
    main()
