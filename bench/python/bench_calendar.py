#!/usr/bin/env python3
"""The cost of one scalar calendar query with thousands of holidays, set
against the same query on a calendar with none.

A Calendar is indexed once, when it is built, so is_trading_day,
next_trading_day, previous_trading_day and trading_day_dates cost about the
same however many holidays it holds. Each query runs on a spread of dates;
rounds alternate between the two calendars and the best round of each counts.
Prints one line per query: the time per call on each calendar and their ratio.

    python bench/python/bench_calendar.py              # 5000 holidays, 20000 calls a round
    python bench/python/bench_calendar.py --smoke      # a few calls, to see that it runs
"""

from __future__ import annotations

import argparse
import datetime
import sys
import time

import vokutil

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"


def holidays(count: int) -> list[int]:
    """`count` weekday dates from 1990 on, every third weekday."""
    out, day = [], datetime.date(1990, 1, 1)
    while len(out) < count:
        if day.weekday() < 5 and day.toordinal() % 3 == 0:
            out.append(day.year * 10000 + day.month * 100 + day.day)
        day += datetime.timedelta(days=1)
    return out


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--holidays", type=int, default=5000)
    p.add_argument("--calls", type=int, default=20000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--smoke", action="store_true")
    args = p.parse_args()
    if args.smoke:
        args.holidays, args.calls, args.rounds = 200, 200, 1
    many = vokutil.Calendar(holidays=holidays(args.holidays))
    none = vokutil.Calendar()
    template = vokutil.SessionTemplate.parse(TEMPLATE)
    dates = [20100101 + k % 28 + k // 28 % 12 * 100 + k // 336 % 10 * 10000 for k in range(args.calls)]
    trading = [many.next_trading_day(d) for d in dates[:args.calls]]
    queries = {
        "is_trading_day": lambda c: [c.is_trading_day(d) for d in dates],
        "next_trading_day": lambda c: [c.next_trading_day(d) for d in dates],
        "previous_trading_day": lambda c: [c.previous_trading_day(d) for d in dates],
        "trading_day_dates": lambda c: [c.trading_day_dates(d, template) for d in trading],
    }
    print(f"{args.calls} calls a round, best of {args.rounds}; {args.holidays} holidays against none")
    for name, query in queries.items():
        best = {"many": float("inf"), "none": float("inf")}
        for _ in range(args.rounds):
            for label, calendar in (("many", many), ("none", none)):
                began = time.perf_counter()
                query(calendar)
                best[label] = min(best[label], time.perf_counter() - began)
        per_many, per_none = (best[k] / args.calls * 1e9 for k in ("many", "none"))
        print(f"{name:22s} {per_many:8.0f} ns a call with the holidays, {per_none:8.0f} ns without: "
              f"ratio {per_many / per_none:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
