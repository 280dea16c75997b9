"""Time bars with fields: vokutil.bars(..., fields=[...]) against pandas group-by
on ticks with exact arithmetic, and against a plain loop for general floats."""

from __future__ import annotations

import datetime

import numpy as np
import pandas as pd
import pytest

import vokutil
from vokutil import REAL_BAR_FLAG

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-trading-day"
CALENDAR = vokutil.Calendar(holidays=[20240318], no_night=[20240320],
                            early_closes={20240322: "11:30"})
# Weekends, a holiday and the nights of random times leave most ticks out.
pytestmark = pytest.mark.filterwarnings("ignore::vokutil.LeftOutWarning")
ALL = ["turnover", "vwap", "trades", "ticks", "buyVolume", "sellVolume", "firstTime",
       "lastTime", "openInterest"]


def history(seed, eighths=True, days=10, per_day=200):
    """Ticks at any time of day (in breaks, at night, on weekends), busy in the
    morning session; prices on a 1/8 grid and integer volumes (`eighths`), or
    general floats."""
    rng = np.random.default_rng(seed)
    dates, times = [], []
    for k in range(days):
        d = datetime.date(2024, 3, 14) + datetime.timedelta(days=k)
        seconds = np.sort(np.concatenate([rng.integers(0, 86400, per_day // 3),
                                          rng.integers(32400, 34200, per_day - per_day // 3)]))
        dates += [d.year * 10000 + d.month * 100 + d.day] * len(seconds)
        times += [s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60 for s in seconds]
    n = len(dates)
    if eighths:
        price = 100.0 + np.cumsum(rng.integers(-2, 3, n) * 0.125)
        volume = rng.integers(1, 40, n).astype(float)
    else:
        price = 100.0 + np.cumsum(rng.normal(0, 0.173, n))
        volume = rng.random(n) * 9.7 + 0.01
    volume[rng.random(n) < 0.08] = 0.0
    return {"calendarDate": np.array(dates, np.uint32), "time": np.array(times, np.uint32),
            "price": price, "volume": volume,
            "side": rng.choice([-1, 0, 1], n, p=[0.3, 0.4, 0.3]).astype(np.int8),
            "openInterest": 5000.0 + np.cumsum(rng.integers(-3, 4, n)).astype(float)}


def bar_of_each_tick(t, freq, **kw):
    """The stamp of the bar that holds each tick, from the bars of that tick
    alone; None for a tick left out."""
    out = []
    for i in range(len(t["price"])):
        one = {k: v[i:i + 1] for k, v in t.items() if k in ("calendarDate", "time", "price", "volume")}
        bars, _ = vokutil.bars(one, freq=freq, calendar=CALENDAR, template=TEMPLATE,
                               output="numpy", summary=True, **kw)
        out.append((int(bars["tradeDate"][0]), int(bars["calendarDate"][0]), int(bars["time"][0]))
                   if len(bars["tradeDate"]) else None)
    return out


def tick_frame(t, freq, sides, multiplier, **kw):
    """The ticks in bars, in time order, with the bar that holds each and its
    signed tick, vectorised: the side where given and not 0, else the sign of
    the price change from the trading day's previous trade, carried over
    unchanged prices, 0 before the day's first change."""
    stamps = bar_of_each_tick(t, freq, **kw)
    keep = [i for i, s in enumerate(stamps) if s is not None]
    df = pd.DataFrame({
        "tradeDate": [stamps[i][0] for i in keep], "calendarDate": [stamps[i][1] for i in keep],
        "barTime": [stamps[i][2] for i in keep],
        "date": t["calendarDate"][keep].astype(np.int64), "time": t["time"][keep].astype(np.int64),
        "price": t["price"][keep], "volume": t["volume"][keep],
        "side": t["side"][keep] if sides else np.zeros(len(keep), np.int8),
        "openInterest": t["openInterest"][keep]})
    df = df.sort_values(["date", "time"], kind="stable").reset_index(drop=True)
    trades = df[df["volume"] > 0]
    change = np.sign(trades.groupby("tradeDate")["price"].diff())
    x = trades["side"].astype(float).where(trades["side"] != 0, change.where(change != 0))
    b = x.groupby(trades["tradeDate"]).ffill().fillna(0.0)
    df["b"] = 0.0
    df.loc[trades.index, "b"] = b
    df["pv"] = df["price"] * df["volume"] * multiplier
    df["stamp"] = df["date"] * 1000000 + df["time"]
    return df


@pytest.mark.parametrize("freq, fill, sides, multiplier, kw", [
    ("1m", False, False, 1.0, {}),
    ("5m", True, True, 10.0, {}),
    ("90s", True, False, 1.0, {"breaks": "next-slot", "session_end": "next-slot"}),
    ("day", False, True, 300.0, {}),
])
def test_fields_equal_a_group_by_of_the_ticks(freq, fill, sides, multiplier, kw):
    t = history(5, eighths=True)
    if not sides:
        t = {k: v for k, v in t.items() if k != "side"}
    got = vokutil.bars(t, freq=freq, calendar=CALENDAR, template=TEMPLATE, fill=fill,
                       fields=ALL, multiplier=multiplier, output="pandas", **kw)
    plain = vokutil.bars(t, freq=freq, calendar=CALENDAR, template=TEMPLATE, fill=fill,
                         output="pandas", **kw)
    pd.testing.assert_frame_equal(got[plain.columns], plain)
    t.setdefault("side", np.zeros(len(t["price"]), np.int8))
    df = tick_frame(t, freq, sides, multiplier, **kw)
    g = df.assign(buy=df["volume"].where(df["b"] > 0, 0.0), sell=df["volume"].where(df["b"] < 0, 0.0),
                  trade=(df["volume"] > 0).astype(np.int64)).groupby(
        ["tradeDate", "calendarDate", "barTime"], sort=True).agg(
        turnover=("pv", "sum"), volume=("volume", "sum"), trades=("trade", "sum"),
        ticks=("price", "size"), buyVolume=("buy", "sum"), sellVolume=("sell", "sum"),
        firstTime=("stamp", "first"), lastTime=("stamp", "last"), openInterest=("openInterest", "last"))
    real = got[(got["flags"] & REAL_BAR_FLAG) != 0].set_index(["tradeDate", "calendarDate", "time"])
    assert len(real) == len(g) > (4 if freq == "day" else 30)
    for name in ("turnover", "trades", "ticks", "buyVolume", "sellVolume", "firstTime", "lastTime",
                 "openInterest"):
        np.testing.assert_array_equal(real[name].to_numpy(), g[name].to_numpy(), err_msg=name)
    vwap = np.where(g["volume"] > 0, g["turnover"] / (g["volume"] * multiplier), np.nan)
    np.testing.assert_array_equal(real["vwap"].to_numpy(), vwap)
    fills = got[(got["flags"] & REAL_BAR_FLAG) == 0]
    if fill and freq != "day":
        assert len(fills) > 0
        assert (fills[["turnover", "trades", "ticks", "buyVolume", "sellVolume"]] == 0).all().all()
        assert fills["vwap"].isna().all()
        carried = got["openInterest"].where((got["flags"] & REAL_BAR_FLAG) != 0).ffill()
        np.testing.assert_array_equal(fills["openInterest"].to_numpy(), carried[fills.index].to_numpy())


def test_fields_equal_a_plain_loop_for_general_floats():
    t = history(11, eighths=False)
    multiplier = 7.3
    got = vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE, fields=ALL,
                       multiplier=multiplier, output="numpy")
    df = tick_frame(t, "1m", True, multiplier)
    sums = {}
    for r in df.itertuples():
        key = (r.tradeDate, r.calendarDate, r.barTime)
        s = sums.setdefault(key, dict(turnover=0.0, volume=0.0, buy=0.0, sell=0.0))
        s["turnover"] += r.price * r.volume * multiplier
        s["volume"] += r.volume
        s["buy"] += r.volume if r.b > 0 else 0.0
        s["sell"] += r.volume if r.b < 0 else 0.0
    keys = list(zip(got["tradeDate"].tolist(), got["calendarDate"].tolist(), got["time"].tolist()))
    assert keys == list(sums)
    assert got["turnover"].tolist() == [s["turnover"] for s in sums.values()]
    assert got["buyVolume"].tolist() == [s["buy"] for s in sums.values()]
    assert got["sellVolume"].tolist() == [s["sell"] for s in sums.values()]
    vwap = [s["turnover"] / (s["volume"] * multiplier) if s["volume"] > 0 else None for s in sums.values()]
    assert [None if np.isnan(v) else v for v in got["vwap"].tolist()] == vwap


@pytest.mark.parametrize("output", ["arrow", "pandas", "polars", "numpy"])
def test_every_output_kind_has_the_fields_asked_for(output):
    t = history(3, days=2)
    got = vokutil.bars(t, freq="5m", calendar=CALENDAR, template=TEMPLATE,
                       fields=["vwap", "trades", "lastTime"], output=output)
    if output == "numpy":
        names = list(got)
    else:
        names = list(got.column_names if output == "arrow" else got.columns)
    assert {"vwap", "trades", "lastTime"} <= set(names)
    assert not {"turnover", "ticks", "buyVolume", "openInterest"} & set(names)
    assert names.index("close") < names.index("vwap")


@pytest.mark.parametrize("kw, message", [
    ({"fields": ["imbalance"]}, "fields: 'imbalance' is a field of information bars"),
    ({"fields": ["vwapp"]}, "fields: 'vwapp' is not a field of time bars"),
    ({"fields": "vwap"}, "fields: 'vwap' is not a list"),
    ({"fields": ["vwap"], "multiplier": 0}, "multiplier: 0 is not a finite number above 0"),
    ({"fields": ["vwap"], "multiplier": float("nan")}, "multiplier: nan"),
])
def test_refuses_fields_time_bars_cannot_have(kw, message):
    t = history(3, days=1)
    with pytest.raises(ValueError, match=message):
        vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE, **kw)


def test_open_interest_needs_its_column_and_fields_need_a_calendar():
    t = {k: v for k, v in history(3, days=1).items() if k != "openInterest"}
    with pytest.raises(ValueError, match="fields: openInterest needs an openInterest column"):
        vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE, fields=["openInterest"])
    assert "openInterest" not in vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE,
                                              fields=["all"], output="numpy")
    with pytest.raises(ValueError, match="fields: bar fields need a calendar or template"):
        vokutil.bars(t, freq="1m", sessions="0", trade_date=20240314, fields=["vwap"])


@pytest.mark.parametrize("freq", ["5m", "day"])
def test_a_cumulative_turnover_column_gives_the_turnover_of_its_increments(freq):
    # The day's cumulative turnover at each tick a bar uses, on a 1/8 grid with
    # whole volumes, where every sum is exact: the increments give the bars'
    # turnover from prices.
    t = history(5, days=3)
    stamps = bar_of_each_tick(t, freq)
    figure, day_of = np.zeros(len(stamps)), {}
    for i, stamp in enumerate(stamps):
        if stamp is not None:
            day_of[stamp[0]] = day_of.get(stamp[0], 0.0) + t["price"][i] * t["volume"][i]
            figure[i] = day_of[stamp[0]]
    ticks = dict(t, cumTurnover=figure)
    got = vokutil.bars(ticks, freq=freq, calendar=CALENDAR, template=TEMPLATE, fields=["turnover", "vwap"],
                       cumulative=["turnover"], columns={"turnover": "cumTurnover"}, multiplier=2.0,
                       output="numpy")
    want = vokutil.bars(t, freq=freq, calendar=CALENDAR, template=TEMPLATE, fields=["turnover", "vwap"],
                        multiplier=2.0, output="numpy")
    np.testing.assert_array_equal(got["turnover"] * 2, want["turnover"])  # money already: not scaled
    np.testing.assert_array_equal(got["vwap"] * 2, want["vwap"])


@pytest.mark.parametrize("kw, message", [
    ({"fields": ["turnover"], "cumulative": ["volume"]}, "cumulative: 'volume' is not a column taken"),
    ({"fields": ["turnover"], "cumulative": "turnover"}, "cumulative: 'turnover' is not a list"),
    ({"cumulative": ["turnover"]}, "cumulative: a cumulative turnover goes with fields="),
])
def test_a_cumulative_column_it_cannot_take_is_refused(kw, message):
    t = history(3, days=1)
    t = dict(t, turnover=np.arange(len(t["price"]), dtype=float))
    with pytest.raises(ValueError, match=message):
        vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE, **kw)
    t = history(3, days=1)
    with pytest.raises(ValueError, match="cumulative: 'turnover' needs a turnover column"):
        vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE, fields=["vwap"], cumulative=["turnover"])
    bad = dict(t, turnover=np.full(len(t["price"]), np.nan))
    with pytest.raises(ValueError, match="row 0: turnover: not a finite number"):
        vokutil.bars(bad, freq="1m", calendar=CALENDAR, template=TEMPLATE, fields=["vwap"], cumulative=["turnover"])


PLAIN = vokutil.Calendar()
DAY_SESSIONS = "09:00-10:15,10:30-11:30,13:30-15:00"


@pytest.mark.parametrize("freq", ["5m", "15m", "day"])
def test_coarsened_minute_fields_equal_coarser_fields_from_ticks(freq):
    # Prices on a 1/8 grid and whole volumes: every sum is exact in any order.
    t = history(13, days=4)
    multiplier = 3.0
    minute = vokutil.bars(t, freq="1m", calendar=PLAIN, template=DAY_SESSIONS, fields=ALL,
                          multiplier=multiplier, output="numpy")
    want = vokutil.bars(t, freq=freq, calendar=PLAIN, template=DAY_SESSIONS, fields=ALL,
                        multiplier=multiplier, output="numpy")
    names = ["tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume", "flags"] + ALL
    days = sorted(set(minute["tradeDate"].tolist()))
    assert len(days) >= 2
    for day in days:
        rows_ = minute["tradeDate"] == day
        one = {k: v[rows_] for k, v in minute.items() if k in names}
        got = vokutil.coarsen(one, freq=freq, trade_date=day, sessions=DAY_SESSIONS, multiplier=multiplier,
                              output="numpy")
        expected = {k: want[k][want["tradeDate"] == day] for k in names}
        for k in names:
            np.testing.assert_array_equal(got[k], expected[k], err_msg=f"{day} {k}")


def test_coarsening_fields_refuses_a_vwap_without_turnover():
    t = history(13, days=1)
    minute = vokutil.bars(t, freq="1m", calendar=PLAIN, template=DAY_SESSIONS, fields=["vwap"], output="numpy")
    day = int(minute["tradeDate"][0])
    with pytest.raises(ValueError, match="vwap: coarser bars recompute vwap from the turnover"):
        vokutil.coarsen(minute, freq="5m", trade_date=day, sessions=DAY_SESSIONS)
    with pytest.raises(ValueError, match="multiplier: 0 is not a finite number above 0"):
        vokutil.coarsen({k: v for k, v in minute.items() if k != "vwap"} | {"trades": minute["volume"] > 0},
                        freq="5m", trade_date=day, sessions=DAY_SESSIONS, multiplier=0)
