"""The fields of vokutil.info_bars against other engines: a DuckDB and a Polars
group-by where the arithmetic is exact (prices on a 1/8 grid, whole volumes,
so the order of a sum does not matter), and a plain loop in trade order for
prices and volumes whose sums round.

Carry bars are used because their bar numbers come from the running sum
alone, floor((cumsum(m) - m) / theta) per trading day, so each engine finds
the bars by itself rather than from our output."""

from __future__ import annotations

import math

import numpy as np
import pytest

import vokutil

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-trading-day"
CALENDAR = vokutil.Calendar(holidays=[20240318], no_night=[20240320],
                            early_closes={20240322: "11:30"})
# The fields a group-by can state; vwap and the bar's stamp are checked too.
SUMS = ("open", "high", "low", "close", "volume", "turnover", "trades", "ticks", "buyVolume",
        "sellVolume", "firstTime", "lastTime", "imbalance")
CLOCKS = [
    dict(clock="volume", threshold=150.0, multiplier=1.0),
    dict(clock="tick", threshold=9.0, multiplier=1.0),
    # p * v * 8 is a whole number for prices on the 1/8 grid.
    dict(clock="value", threshold=120000.0, multiplier=8.0),
]


def ticks(seed, exact=True, days=8, per_day=400):
    """Ticks at any second of `days` days from 2024-03-14 (some outside every
    session), a side of +1 or -1 on every tick and some volumes of 0."""
    rng = np.random.default_rng(seed)
    dates, times = [], []
    for k in range(days):
        date = 20240314 + k  # up to the 21st
        seconds = np.sort(rng.choice(86400, per_day, replace=False))
        dates += [date] * per_day
        times += [s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60 for s in seconds]
    n = len(dates)
    step = 0.125 if exact else 0.1
    price = 100.0 + np.cumsum(rng.integers(-2, 3, n) * step)
    volume = rng.integers(1, 40, n).astype(float) if exact else rng.uniform(0.1, 40.0, n)
    volume[rng.random(n) < 0.05] = 0.0
    return {"calendarDate": np.array(dates, np.uint32), "time": np.array(times, np.uint32),
            "price": price, "volume": volume, "side": rng.choice([-1, 1], n).astype(np.int8)}


def placed(t, o):
    """The ticks in sessions, in order, with their trading day, measure and bar number."""
    days = vokutil.trading_days_of(t, calendar=CALENDAR, template=TEMPLATE)
    keep = days != vokutil.INVALID
    p, v = t["price"][keep], t["volume"][keep]
    m = {"volume": v, "tick": (v > 0).astype(float), "value": p * v * o["multiplier"]}[o["clock"]]
    out = {"idx": np.flatnonzero(keep), "day": days[keep].astype(np.int64),
           "date": t["calendarDate"][keep].astype(np.int64), "time": t["time"][keep].astype(np.int64),
           "price": p, "volume": v, "side": t["side"][keep].astype(np.int64), "m": m}
    return out


def ours(t, o):
    got = vokutil.info_bars(t, calendar=CALENDAR, template=TEMPLATE, output="numpy",
                            overshoot="carry", **o)
    assert len(got["volume"]) > 30
    return got


def by_duckdb(frame, o):
    duckdb = pytest.importorskip("duckdb")
    pd = pytest.importorskip("pandas")
    ticks = pd.DataFrame(frame)  # noqa: F841 (read by the query)
    query = f"""
        WITH numbered AS (
            SELECT *, floor((sum(m) OVER (PARTITION BY day ORDER BY idx
                             ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) - m)
                            / {o['threshold']!r}) AS bar
            FROM ticks)
        SELECT day AS tradeDate, arg_max(date, idx) AS calendarDate, arg_max(time, idx) AS time,
               arg_min(price, idx) AS open, max(price) AS high, min(price) AS low,
               arg_max(price, idx) AS close, sum(volume) AS volume,
               sum(price * volume * {o['multiplier']!r}) AS turnover,
               count(*) FILTER (WHERE volume > 0) AS trades, count(*) AS ticks,
               coalesce(sum(volume) FILTER (WHERE volume > 0 AND side = 1), 0) AS buyVolume,
               coalesce(sum(volume) FILTER (WHERE volume > 0 AND side = -1), 0) AS sellVolume,
               arg_min(date * 1000000 + time, idx) AS firstTime,
               arg_max(date * 1000000 + time, idx) AS lastTime,
               sum(CASE WHEN volume > 0 THEN side * m ELSE 0 END) AS imbalance
        FROM numbered GROUP BY day, bar ORDER BY day, bar"""
    con = duckdb.connect()
    con.execute("SET threads TO 1")
    return {name: column.to_numpy() for name, column in con.execute(query).df().items()}


def by_polars(frame, o):
    pl = pytest.importorskip("polars")
    trade = pl.col("volume") > 0
    stamp = pl.col("date") * 1000000 + pl.col("time")
    done = (pl.DataFrame(frame)
            .with_columns(bar=((pl.col("m").cum_sum().over("day") - pl.col("m")) / o["threshold"]).floor())
            .group_by("day", "bar", maintain_order=True)
            .agg(calendarDate=pl.col("date").last(), time=pl.col("time").last(),
                 open=pl.col("price").first(), high=pl.col("price").max(), low=pl.col("price").min(),
                 close=pl.col("price").last(), volume=pl.col("volume").sum(),
                 turnover=(pl.col("price") * pl.col("volume") * o["multiplier"]).sum(),
                 trades=trade.sum(), ticks=pl.len(),
                 buyVolume=pl.col("volume").filter(trade & (pl.col("side") == 1)).sum(),
                 sellVolume=pl.col("volume").filter(trade & (pl.col("side") == -1)).sum(),
                 firstTime=stamp.first(), lastTime=stamp.last(),
                 imbalance=pl.when(trade).then(pl.col("side") * pl.col("m")).otherwise(0.0).sum())
            .rename({"day": "tradeDate"}))
    return {name: done[name].to_numpy() for name in done.columns}


def by_loop(frame, o):
    """A bar at a time in trade order: the sums round as ours do."""
    bars, key, cum = [], None, 0.0
    for k in range(len(frame["idx"])):
        price, volume, m = float(frame["price"][k]), float(frame["volume"][k]), float(frame["m"][k])
        day = int(frame["day"][k])
        if day != (key[0] if key else None):
            cum = 0.0
        bar = (day, math.floor(cum / o["threshold"]))
        cum += m
        if bar != key:
            key = bar
            bars.append(dict(tradeDate=day, open=price, high=price, low=price, volume=0.0,
                             turnover=0.0, trades=0, ticks=0, buyVolume=0.0, sellVolume=0.0,
                             imbalance=0.0, firstTime=int(frame["date"][k]) * 1000000 + int(frame["time"][k])))
        b = bars[-1]
        b["high"], b["low"], b["close"] = max(b["high"], price), min(b["low"], price), price
        b["calendarDate"], b["time"] = int(frame["date"][k]), int(frame["time"][k])
        b["lastTime"] = b["calendarDate"] * 1000000 + b["time"]
        b["volume"] += volume
        b["turnover"] += price * volume * o["multiplier"]
        b["ticks"] += 1
        if volume > 0:
            side = int(frame["side"][k])
            b["trades"] += 1
            b["buyVolume" if side > 0 else "sellVolume"] += volume
            b["imbalance"] += side * m
    return {name: np.array([b[name] for b in bars]) for name in bars[0]}


def assert_fields_equal(got, want, names):
    assert len(got["volume"]) == len(want["volume"])
    for name in names:
        np.testing.assert_array_equal(np.asarray(got[name], np.float64),
                                      np.asarray(want[name], np.float64), err_msg=name)
    volume = np.asarray(want["volume"], np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        vwap = np.where(volume > 0, np.asarray(want["turnover"], np.float64) / (volume * got["multiplier"]),
                        np.nan)
    np.testing.assert_array_equal(got["vwap"], vwap, err_msg="vwap")


@pytest.mark.parametrize("engine", [by_duckdb, by_polars], ids=["duckdb", "polars"])
@pytest.mark.parametrize("o", CLOCKS, ids=[o["clock"] for o in CLOCKS])
def test_fields_equal_a_group_by_on_exact_arithmetic(engine, o):
    t = ticks(5)
    got = dict(ours(t, o), multiplier=o["multiplier"])
    assert_fields_equal(got, engine(placed(t, o), o), ("tradeDate", "calendarDate", "time") + SUMS)


@pytest.mark.parametrize("o", CLOCKS, ids=[o["clock"] for o in CLOCKS])
def test_fields_equal_a_loop_in_trade_order_where_sums_round(o):
    t = ticks(6, exact=False)
    got = dict(ours(t, o), multiplier=o["multiplier"])
    want = by_loop(placed(t, o), o)
    # Sums that round: the same sums in the same order, so still bit for bit.
    assert not np.array_equal(want["turnover"], np.round(want["turnover"]))
    assert_fields_equal(got, want, ("tradeDate", "calendarDate", "time") + SUMS)
