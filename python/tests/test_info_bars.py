"""vokutil.info_bars against a plain reference loop written from the
definitions of docs/INFO_BARS.md, on seeded multi-day histories, and on hand
fixtures at the edges of the threshold."""

from __future__ import annotations

import datetime
import math

import numpy as np
import pytest

import vokutil
from vokutil import PARTIAL_FLAG, REAL_BAR_FLAG, SPLIT_FLAG, WARM_UP_FLAG, CAPPED_FLAG

TEMPLATE = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-trading-day"
# A holiday, a day without night session and an early close among ten days.
CALENDAR = vokutil.Calendar(holidays=[20240318], no_night=[20240320],
                            early_closes={20240322: "11:30"})
FIELDS = ("tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume",
          "flags", "turnover", "vwap", "trades", "ticks", "buyVolume", "sellVolume",
          "firstTime", "lastTime", "imbalance", "threshold")


# --- the reference, from the definitions --------------------------------------------

class Ewma:
    """pandas ewm(span, adjust=False).mean(), one value at a time."""

    def __init__(self, span):
        self.alpha = 2.0 / (span + 1.0)
        self.value = None

    def add(self, x):
        if self.value is None:
            self.value = x
        elif self.value != x:
            old = 1.0 - self.alpha
            self.value = (old * self.value + self.alpha * x) / (old + self.alpha)

    def get(self):
        return 0.0 if self.value is None else self.value


def moment(date, hhmmss):
    date, hhmmss = int(date), int(hhmmss)
    day = datetime.date(date // 10000, date // 100 % 100, date % 100).toordinal()
    return day * 86400 + hhmmss // 10000 * 3600 + hhmmss // 100 % 100 * 60 + hhmmss % 100


def placed_ticks(t, calendar, template, scope):
    """The ticks in sessions, in order, with trading day and session number."""
    days = vokutil.trading_days_of(t, calendar=calendar, template=template)
    sessions = {}
    out = []
    for i in range(len(t["price"])):
        day = int(days[i])
        if day == vokutil.INVALID:
            continue
        session = 0
        if scope == "session":
            if day not in sessions:
                s = calendar.sessions(day, template, output="numpy")
                sessions[day] = [(moment(a, b), moment(c, d)) for a, b, c, d in
                                 zip(s["startDate"], s["startTime"], s["endDate"], s["endTime"])]
            m = moment(int(t["calendarDate"][i]), int(t["time"][i]))
            bounds = sessions[day]
            inside = [k for k, (a, b) in enumerate(bounds) if a <= m < b]
            session = inside[0] if inside else [k for k, (a, b) in enumerate(bounds) if m == b][0]
        side = int(t["side"][i]) if "side" in t else 0
        out.append(dict(i=i, day=day, session=session, date=int(t["calendarDate"][i]),
                        time=int(t["time"][i]), price=float(t["price"][i]),
                        volume=float(t["volume"][i]), side=side))
    return out


def measure(o, tick):
    p, v = tick["price"], tick["volume"]
    if o["clock"] == "tick":
        return 1.0 if v > 0 or o.get("count_zero_volume") else 0.0
    if o["clock"] == "volume":
        return v
    return p * v * o.get("multiplier", 1.0)


def day_thresholds(o, ticks):
    """Theta of every trading day: fixed, given, or from the previous days."""
    days = list(dict.fromkeys(t["day"] for t in ticks))
    if "bars_per_day" not in o:
        th = o["threshold"]
        return {d: (th[d] if isinstance(th, dict) else th) for d in days}
    totals = {d: 0.0 for d in days}
    traded = {d: False for d in days}
    for t in ticks:
        totals[t["day"]] += measure(o, t)
        traded[t["day"]] |= t["volume"] > 0
    theta, seen = {}, []
    for d in days:
        window = seen[-o.get("lookback", 1):]
        if window:
            total = 0.0
            for x in window:
                total += x
            theta[d] = total / (len(window) * o["bars_per_day"])
        else:
            theta[d] = o["initial_threshold"]
        if traded[d]:
            seen.append(totals[d])
    return theta


def scopes(o, ticks):
    key = {"trading_day": lambda t: t["day"], "session": lambda t: (t["day"], t["session"]),
           "never": lambda t: 0}[o.get("scope", "trading_day")]
    groups = []
    for t in ticks:
        if not groups or key(groups[-1][-1]) != key(t):
            groups.append([])
        groups[-1].append(t)
    return groups


def signs(scope):
    """b of every tick of a scope: the side, else the tick rule; 0 for no trade."""
    out, price, last = [], None, 0
    for t in scope:
        if t["volume"] <= 0:
            out.append(0)
            continue
        b = t["side"]
        if b == 0 and price is not None:
            b = 1 if t["price"] > price else -1 if t["price"] < price else last
        price, last = t["price"], b
        out.append(b)
    return out


def new_bar(threshold):
    return dict(ticks=[], parts=[], threshold=threshold, flags=REAL_BAR_FLAG)


def finish(o, bar):
    """A bar's columns from its (tick, volume, measure, b, owned) parts."""
    mult = o.get("multiplier", 1.0)
    first, last = bar["parts"][0][0], bar["parts"][-1][0]
    prices = [p[0]["price"] for p in bar["parts"]]
    volume = turnover = buy = sell = signed = buy_m = sell_m = run = 0.0
    side = 0
    trades = 0
    for t, v, m, b, _ in bar["parts"]:
        volume += v
        turnover += m if o["clock"] == "value" else t["price"] * v * mult
        if t["volume"] > 0:
            trades += 1
            buy += v if b > 0 else 0.0
            sell += v if b < 0 else 0.0
        signed += b * m
        buy_m += m if b > 0 else 0.0
        sell_m += m if b < 0 else 0.0
        if b != 0:
            run = run + m if b == side else m
            side = b
    if o.get("kind", "threshold") == "runs":
        stat = max(buy_m, sell_m) if o.get("runs", "book") == "book" else run
    else:
        stat = signed
    return dict(tradeDate=last["day"], calendarDate=last["date"], time=last["time"],
                open=prices[0], high=max(prices), low=min(prices), close=prices[-1],
                volume=volume, flags=bar["flags"], turnover=turnover,
                vwap=turnover / (volume * mult) if volume > 0 else math.nan, trades=trades,
                ticks=len(bar["parts"]), buyVolume=buy, sellVolume=sell,
                firstTime=first["date"] * 1000000 + first["time"],
                lastTime=last["date"] * 1000000 + last["time"], imbalance=stat,
                threshold=bar["threshold"] if bar["threshold"] is not None else math.nan,
                _stat=stat, _owned=sum(p[4] for p in bar["parts"]))


def reference(t, o, calendar=CALENDAR, template=TEMPLATE):
    """The bars and (partial, dropped bars, dropped ticks) by the definitions."""
    ticks = placed_ticks(t, calendar, template, o.get("scope", "trading_day"))
    theta = day_thresholds(o, ticks) if o.get("threshold") != "ewma" else {}
    kind = o.get("kind", "threshold")
    policy = o.get("overshoot", "keep")
    cap = o.get("max_trades", 0)
    bars, partial, dropped, dropped_ticks = [], 0, 0, 0

    def expectations():
        return dict(T=Ewma(o.get("bar_span", 1)), bm=Ewma(o.get("trade_span", 1)),
                    P=Ewma(o.get("trade_span", 1)), buy=Ewma(o.get("trade_span", 1)),
                    sell=Ewma(o.get("trade_span", 1)))

    E = expectations()
    for scope in scopes(o, ticks):
        if not o.get("carry_expectations"):
            E = expectations()
        b_of = signs(scope)
        done = []
        bar = None

        def opening(tick):
            if o.get("threshold") != "ewma":
                return new_bar(theta[tick["day"]])
            if E["T"].value is None:
                bar = new_bar(None)
                bar["flags"] |= WARM_UP_FLAG
                return bar
            expected = min(max(E["T"].get(), o.get("t_min", 1.0)), o.get("t_max", math.inf))
            if kind == "imbalance":
                per = abs(E["bm"].get())
            else:
                per = max(E["P"].get() * E["buy"].get(), (1.0 - E["P"].get()) * E["sell"].get())
            return new_bar(max(o["h_min"], expected * per))

        if kind == "threshold" and policy == "carry":
            # Trade t is in bar floor(C[t-1] / theta); a bar is complete when C
            # has passed its end.
            th = theta[scope[0]["day"]]
            c, ids = 0.0, []
            for tick in scope:
                ids.append(math.floor(c / th))
                c += measure(o, tick)
            for k, tick in enumerate(scope):
                if bar is None or ids[k] != ids[k - 1]:
                    if bar is not None:
                        done.append(bar)
                    bar = new_bar(th)
                bar["parts"].append((tick, tick["volume"], measure(o, tick), b_of[k], 1))
            complete_last = math.floor(c / th) > ids[-1]
            if complete_last:
                done.append(bar)
                bar = None
        elif kind == "threshold" and policy == "split":
            # Bar k of the scope holds the measure in [k theta, (k + 1) theta).
            th = theta[scope[0]["day"]]
            c = 0.0
            by_id = {}
            for k, tick in enumerate(scope):
                m = measure(o, tick)
                if m == 0:
                    by_id.setdefault(math.floor(c / th), []).append((tick, tick["volume"], 0.0, b_of[k], 1))
                    continue
                first = math.floor(c / th)
                j, owned = first, 1
                while j * th < c + m:
                    part = min(c + m, (j + 1) * th) - max(c, j * th)
                    whole = part == m
                    v = tick["volume"] if whole else (part if o["clock"] == "volume" else part / (tick["price"] * o.get("multiplier", 1.0)))
                    by_id.setdefault(j, []).append((tick, v, part, b_of[k], owned, whole))
                    owned = 0
                    j += 1
                c += m
            for j in sorted(by_id):
                bar = new_bar(th)
                for part in by_id[j]:
                    if len(part) == 6 and not part[5]:
                        bar["flags"] |= SPLIT_FLAG
                    bar["parts"].append(part[:5])
                done.append(bar)
            bar = None
            if done and (math.floor(c / th) <= max(by_id)):
                bar = done.pop()
        else:
            for k, tick in enumerate(scope):
                m = measure(o, tick)
                if bar is None:
                    bar = opening(tick)
                bar["parts"].append((tick, tick["volume"], m, b_of[k], 1))
                if tick["volume"] > 0:
                    E["bm"].add(b_of[k] * m)
                    if b_of[k] != 0:
                        E["P"].add(1.0 if b_of[k] > 0 else 0.0)
                    if b_of[k] > 0:
                        E["buy"].add(m)
                    if b_of[k] < 0:
                        E["sell"].add(m)
                stats = finish(o, bar)
                if bar["flags"] & WARM_UP_FLAG:
                    reached = stats["trades"] >= o["initial_trades"]
                elif kind == "threshold":
                    reached = sum(p[2] for p in bar["parts"]) >= bar["threshold"]
                elif kind == "imbalance":
                    reached = abs(stats["_stat"]) >= bar["threshold"]
                else:
                    reached = stats["_stat"] >= bar["threshold"]
                if not reached and cap and stats["trades"] >= cap:
                    bar["flags"] |= CAPPED_FLAG
                    reached = True
                if reached:
                    E["T"].add(float(stats["trades"]))
                    done.append(bar)
                    bar = None
        bars += [finish(o, b) for b in done]
        if bar is not None and bar["parts"]:
            if o.get("partial", "keep") == "keep":
                bar["flags"] |= PARTIAL_FLAG
                bars.append(finish(o, bar))
                partial += 1
            else:
                dropped += 1
                dropped_ticks += sum(p[4] for p in bar["parts"])
    return bars, (partial, dropped, dropped_ticks)


# --- histories ------------------------------------------------------------------------

def history(seed, days=10, per_day=300, sides=False, eighths=True):
    """Ticks over `days` calendar days from 2024-03-14, at any time of day (so
    some fall in breaks, at night and on weekends), prices on a 1/8 grid,
    integer volumes with some zeros."""
    rng = np.random.default_rng(seed)
    dates, times = [], []
    for k in range(days):
        d = datetime.date(2024, 3, 14) + datetime.timedelta(days=k)
        seconds = np.sort(rng.choice(86400, per_day, replace=False))
        dates += [d.year * 10000 + d.month * 100 + d.day] * per_day
        times += [s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60 for s in seconds]
    n = len(dates)
    steps = rng.integers(-2, 3, n) * (0.125 if eighths else 0.1)
    price = 100.0 + np.cumsum(steps)
    volume = rng.integers(1, 40, n).astype(float)
    volume[rng.random(n) < 0.05] = 0.0
    out = {"calendarDate": np.array(dates, np.uint32), "time": np.array(times, np.uint32),
           "price": price, "volume": volume}
    if sides:
        out["side"] = rng.choice([-1, 0, 1], n, p=[0.4, 0.2, 0.4]).astype(np.int8)
    return out


def library(t, o, calendar=CALENDAR, template=TEMPLATE):
    args = {k: v for k, v in o.items()}
    return vokutil.info_bars(t, calendar=calendar, template=template, output="numpy",
                             summary=True, **args)


def assert_agrees(t, o):
    got, summary = library(t, o)
    want, (partial, dropped, dropped_ticks) = reference(t, o)
    assert len(got["volume"]) == len(want), (len(got["volume"]), len(want))
    for name in FIELDS:
        expected = np.array([b[name] for b in want], dtype=got[name].dtype)
        np.testing.assert_array_equal(got[name], expected, err_msg=name)
    assert (summary.partial_bars, summary.dropped_bars, summary.dropped_ticks) == \
        (partial, dropped, dropped_ticks)
    left_out = (summary.outside_sessions + summary.non_trading_days + summary.invalid_time +
                summary.trade_date_mismatch)
    assert summary.used + summary.dropped_ticks + left_out == summary.ticks
    return got, summary


DAY_THRESHOLDS = {d: 150.0 + 10 * k for k, d in enumerate(
    [20240314, 20240315, 20240318, 20240319, 20240320, 20240321, 20240322, 20240325])}

CASES = [
    dict(clock="volume", threshold=200.0),
    dict(clock="volume", threshold=200.0, overshoot="carry"),
    dict(clock="volume", threshold=64.0, overshoot="split"),
    dict(clock="tick", threshold=7.0),
    dict(clock="tick", threshold=7.0, count_zero_volume=True, overshoot="carry"),
    dict(clock="tick", threshold=7.0, count_zero_volume=True),
    dict(clock="value", threshold=25000.0, multiplier=10.0),
    dict(clock="value", threshold=25000.0, multiplier=10.0, overshoot="carry"),
    dict(clock="value", threshold=6000.0, multiplier=8.0, overshoot="split"),
    dict(clock="volume", threshold=DAY_THRESHOLDS),
    dict(clock="volume", threshold=DAY_THRESHOLDS, overshoot="split", scope="session"),
    dict(clock="volume", bars_per_day=12, lookback=3, initial_threshold=300.0),
    dict(clock="value", bars_per_day=20, lookback=2, initial_threshold=9e4, overshoot="carry"),
    dict(clock="tick", bars_per_day=30, lookback=1, initial_threshold=10.0, overshoot="keep",
         scope="never"),
    dict(clock="volume", threshold=500.0, scope="session", partial="drop"),
    dict(clock="volume", threshold=500.0, scope="never", overshoot="carry"),
    dict(clock="volume", threshold=100.0, max_trades=4),
    dict(kind="imbalance", clock="tick", threshold=5.0),
    dict(kind="imbalance", clock="volume", threshold="ewma", bar_span=5, trade_span=50,
         initial_trades=20, h_min=30.0),
    dict(kind="imbalance", clock="value", threshold="ewma", bar_span=3, trade_span=20,
         initial_trades=10, h_min=5000.0, t_min=2.0, t_max=60.0, carry_expectations=True,
         max_trades=80),
    dict(kind="runs", clock="volume", threshold=150.0),
    dict(kind="runs", clock="tick", threshold=6.0, runs="consecutive"),
    dict(kind="runs", clock="volume", threshold="ewma", bar_span=4, trade_span=30,
         initial_trades=15, h_min=40.0, scope="session"),
    dict(kind="runs", clock="value", threshold="ewma", runs="consecutive", bar_span=4,
         trade_span=30, initial_trades=5, h_min=3000.0, multiplier=2.0, partial="drop"),
]


@pytest.mark.parametrize("sides", [False, True])
@pytest.mark.parametrize("case", CASES, ids=lambda c: "-".join(f"{k}={v}" for k, v in c.items()
                                                              if k != "threshold" or not isinstance(v, dict)))
def test_agrees_with_the_reference_bar_for_bar(case, sides):
    for seed in (1, 2):
        t = history(seed, sides=sides)
        got, summary = assert_agrees(t, case)
        assert summary.bars > 10


@pytest.mark.parametrize("case", [
    dict(clock="value", threshold=25000.0, multiplier=10.0),
    dict(clock="value", bars_per_day=15, lookback=2, initial_threshold=9e4),
    dict(kind="imbalance", clock="value", threshold="ewma", bar_span=3, trade_span=20,
         initial_trades=10, h_min=5000.0),
    dict(kind="runs", clock="value", threshold="ewma", bar_span=4, trade_span=30,
         initial_trades=15, h_min=4000.0, multiplier=3.0),
], ids=["value", "value-bars_per_day", "imbalance-ewma", "runs-ewma"])
def test_agrees_with_the_reference_on_prices_off_a_binary_grid(case):
    # Prices on a 0.1 grid: the sums round, in the same order on both sides.
    got, summary = assert_agrees(history(9, sides=True, eighths=False), case)
    assert summary.bars > 10


def test_the_history_holds_what_the_reference_is_meant_to_cover():
    got, summary = library(history(1), dict(clock="volume", threshold=200.0))
    days = set(got["tradeDate"].tolist())
    assert 20240318 not in days and {20240319, 20240320, 20240322} <= days
    assert summary.outside_sessions > 0 and summary.non_trading_days > 0
    # Night ticks of the 20th's template are not traded: no night on that day.
    night = (got["tradeDate"] == 20240320) & (got["time"] >= 210000)
    assert not night.any()
    early = (got["tradeDate"] == 20240322) & (got["time"] > 113000) & (got["time"] < 200000)
    assert not early.any()


@pytest.mark.parametrize("clock", ["volume", "tick"])
def test_carry_equals_the_vectorised_floor_of_the_running_sum(clock):
    t = history(3)
    theta = 150.0 if clock == "volume" else 9.0
    got, _ = library(t, dict(clock=clock, threshold=theta, overshoot="carry"))
    ticks = placed_ticks(t, CALENDAR, TEMPLATE, "trading_day")
    day = np.array([x["day"] for x in ticks])
    v = np.array([x["volume"] for x in ticks])
    m = v if clock == "volume" else (v > 0).astype(float)
    counts = []
    for d in dict.fromkeys(day.tolist()):
        md = m[day == d]
        ids = np.floor((np.cumsum(md) - md) / theta)
        counts += np.unique(ids, return_counts=True)[1].tolist()
    np.testing.assert_array_equal(got["ticks"], counts)


@pytest.mark.parametrize("overshoot", ["keep", "carry", "split"])
def test_per_trading_day_bar_volumes_sum_to_the_trade_volumes(overshoot):
    t = history(4)
    got, summary = library(t, dict(clock="volume", threshold=90.0, overshoot=overshoot))
    ticks = placed_ticks(t, CALENDAR, TEMPLATE, "trading_day")
    for d in set(got["tradeDate"].tolist()):
        assert got["volume"][got["tradeDate"] == d].sum() == sum(x["volume"] for x in ticks if x["day"] == d)
    if overshoot == "split":
        full = (got["flags"] & PARTIAL_FLAG) == 0
        assert (got["volume"][full] == 90.0).all()
        assert (got["volume"] == np.round(got["volume"])).all()


def one_day(volumes, prices=None, sides=None):
    n = len(volumes)
    t = {"calendarDate": np.full(n, 20240314, np.uint32),
         "time": np.array([(9 * 3600 + k) // 3600 * 10000 + (9 * 3600 + k) // 60 % 60 * 100 + k % 60
                           for k in range(n)], np.uint32),
         "price": np.array(prices if prices is not None else [10.0] * n, float),
         "volume": np.array(volumes, float)}
    if sides is not None:
        t["side"] = np.array(sides, np.int8)
    return t


EPS = 1e-6
THETA = 100.0
# (policy, volumes, bar volumes, partial flags)
EDGES = [
    ("keep", [THETA - EPS], [THETA - EPS], [True]),
    ("keep", [THETA], [THETA], [False]),
    ("keep", [THETA + EPS], [THETA + EPS], [False]),
    ("keep", [5 * THETA], [5 * THETA], [False]),
    ("carry", [THETA - EPS], [THETA - EPS], [True]),
    ("carry", [THETA], [THETA], [False]),
    ("carry", [THETA + EPS], [THETA + EPS], [False]),
    # 5 theta jumps over bars 1 to 4: the next trade starts bar 5.
    ("carry", [5 * THETA, 30], [5 * THETA, 30], [False, True]),
    ("carry", [60, 60, 60, 60], [120, 120], [False, False]),
    ("split", [THETA - EPS], [THETA - EPS], [True]),
    ("split", [THETA], [THETA], [False]),
    ("split", [THETA + EPS], [THETA, THETA + EPS - THETA], [False, True]),
    ("split", [5 * THETA], [THETA] * 5, [False] * 5),
    ("split", [60, 60, 60], [THETA, 80], [False, True]),
]


@pytest.mark.parametrize("policy,volumes,expected,partial", EDGES)
def test_threshold_edges(policy, volumes, expected, partial):
    got = vokutil.info_bars(one_day(volumes), threshold=THETA, overshoot=policy,
                            template="09:00-15:00", output="numpy")
    np.testing.assert_array_equal(got["volume"], expected)
    np.testing.assert_array_equal((got["flags"] & PARTIAL_FLAG) != 0, partial)
    if policy == "split" and len(expected) > 1:
        assert (got["flags"] & SPLIT_FLAG).all()


@pytest.mark.parametrize("policy", ["keep", "carry", "split"])
def test_open_interest_is_the_last_in_the_bar(policy):
    t = one_day([60, 60, 60, 60, 60])
    t["openInterest"] = np.array([1000, 1010, 1020, 1030, 1040], np.int64)
    got = vokutil.info_bars(t, threshold=THETA, overshoot=policy, template="09:00-15:00",
                            output="numpy")
    # Each policy ends its bars at trades 2, 4 and 5: keep 120 | 120 | 60;
    # carry trades 1-2 | 3-4 | 5 (C before them under 100, 200, 300); split
    # 60 + 40 | 20 + 60 + 20 | 40 + 60, a cut trade ending the first bars.
    np.testing.assert_array_equal(got["openInterest"], [1010, 1030, 1040])
    assert "openInterest" not in vokutil.info_bars(one_day([60]), threshold=THETA,
                                                   template="09:00-15:00", output="numpy")


def test_alternating_signs_keep_h_at_its_floor_without_stalls():
    # b alternates, so E[b m] tends to 0 and H stays at h_min: bars keep
    # closing, and the ticks of volume 0 among the trades make no bar alone.
    n = 400
    volumes = [1.0, 1.0, 0.0, 1.0] * (n // 4)
    sides = [1, -1] * (n // 2)
    t = one_day(volumes, sides=sides)
    got = vokutil.info_bars(t, kind="imbalance", clock="volume", threshold="ewma", bar_span=3,
                            trade_span=3, initial_trades=2, h_min=1.0,
                            template="09:00-15:00", output="numpy")
    assert (got["trades"] >= 1).all()
    after = got["threshold"][~np.isnan(got["threshold"])]
    assert after.size > 100 and (after == 1.0).all()
    assert got["ticks"].sum() == n


def test_a_cap_ends_a_bar_whose_h_cannot_be_reached():
    # A long warm-up leaves H above what alternating unit trades can reach;
    # without a cap the rest of the day is one partial bar.
    t = one_day([1.0] * 200, sides=[1, -1] * 100)
    options = dict(kind="imbalance", clock="volume", threshold="ewma", bar_span=3, trade_span=10,
                   initial_trades=8, h_min=1.0, template="09:00-15:00", output="numpy")
    stalled = vokutil.info_bars(t, **options)
    assert stalled["trades"][-1] > 150 and stalled["flags"][-1] & PARTIAL_FLAG
    capped = vokutil.info_bars(t, max_trades=20, **options)
    # After the warm-up and one bar at h_min, every bar is cut at 20 trades.
    assert capped["trades"].size > 8
    assert (capped["trades"][2:-1] == 20).all() and (capped["flags"][2:-1] & CAPPED_FLAG).all()


def test_all_buy_streams_close_every_h():
    t = one_day([1.0] * 50, prices=np.arange(50) + 10.0)
    got = vokutil.info_bars(t, kind="imbalance", clock="tick", threshold=5.0,
                            template="09:00-15:00", output="numpy")
    # The first trade of the day has b = 0, so the first bar needs six trades.
    np.testing.assert_array_equal(got["trades"][:3], [6, 5, 5])
    assert (got["buyVolume"][1:] == got["volume"][1:]).all()


def test_single_trade_days_give_one_partial_bar_each():
    t = {"calendarDate": np.array([20240314, 20240315, 20240319], np.uint32),
         "time": np.array([93000, 93000, 93000], np.uint32),
         "price": np.array([10.0, 11.0, 12.0]), "volume": np.array([5.0, 5.0, 5.0])}
    got, summary = library(t, dict(kind="imbalance", clock="volume", threshold="ewma",
                                   bar_span=2, trade_span=2, initial_trades=3, h_min=1.0))
    assert got["trades"].tolist() == [1, 1, 1]
    assert ((got["flags"] & PARTIAL_FLAG) != 0).all() and summary.partial_bars == 3


def test_ewma_follows_pandas():
    pd = pytest.importorskip("pandas")
    x = np.random.default_rng(5).normal(size=200)
    e = Ewma(7)
    values = []
    for v in x:
        e.add(float(v))
        values.append(e.get())
    np.testing.assert_array_equal(values, pd.Series(x).ewm(span=7, adjust=False).mean().to_numpy())


def test_unsorted_input_makes_the_bars_of_sorted_input():
    t = history(6, days=4)
    order = np.random.default_rng(6).permutation(len(t["price"]))
    shuffled = {k: v[order] for k, v in t.items()}
    o = dict(clock="volume", threshold=120.0)
    a, _ = library(t, o)
    b, summary = library(shuffled, o)
    assert not summary.sorted
    # Ticks of one second keep their shuffled order, so compare what does not
    # depend on it within a second.
    for name in ("tradeDate", "volume", "trades"):
        np.testing.assert_array_equal(a[name], b[name])


BAD = [
    (dict(threshold=0.0), "threshold"),
    (dict(threshold=-1.0), "threshold"),
    (dict(threshold=math.nan), "threshold"),
    (dict(threshold={20240314: 0.0}), "threshold"),
    (dict(threshold=10.0, multiplier=0.0), "multiplier"),
    (dict(threshold=10.0, clock="tick", overshoot="split"), "overshoot"),
    (dict(threshold=10.0, kind="imbalance", overshoot="carry"), "overshoot"),
    (dict(threshold="ewma"), "bar_span"),
    (dict(threshold="ewma", kind="imbalance", bar_span=0.5, trade_span=2, initial_trades=2,
          h_min=1.0), "bar_span"),
    (dict(threshold="ewma", kind="imbalance", bar_span=2, trade_span=0, initial_trades=2,
          h_min=1.0), "trade_span"),
    (dict(threshold="ewma", kind="runs", bar_span=2, trade_span=2, initial_trades=2,
          h_min=0.0), "h_min"),
    (dict(threshold="ewma", kind="runs", bar_span=2, trade_span=2, initial_trades=2,
          h_min=1.0, t_min=5.0, t_max=4.0), "t_min"),
    (dict(threshold="ewma", bar_span=2, trade_span=2, initial_trades=2, h_min=1.0), "threshold"),
    (dict(threshold=10.0, h_min=1.0), "h_min"),
    (dict(bars_per_day=10), "initial_threshold"),
    (dict(bars_per_day=10, initial_threshold=5.0, lookback=0), "lookback"),
    (dict(bars_per_day=0.0, initial_threshold=5.0), "bars_per_day"),
    (dict(threshold={20240315: 5.0}), "threshold"),
    (dict(bars_per_day=5, initial_threshold=5.0, overshoot="carry", scope="never"), "overshoot"),
    (dict(threshold=10.0, clock="minutes"), "clock"),
    (dict(threshold=10.0, scope="week"), "scope"),
]


@pytest.mark.parametrize("options,name", BAD)
def test_invalid_options_are_refused_by_name(options, name):
    with pytest.raises(ValueError, match=rf"^{name}\b"):
        vokutil.info_bars(one_day([1.0, 2.0]), template="09:00-15:00", **options)


def test_bad_sides_and_volumes_are_refused():
    with pytest.raises(ValueError, match="side"):
        vokutil.info_bars(one_day([1.0, 2.0], sides=[1, 2]), threshold=1.0, template="09:00-15:00")
    with pytest.raises(ValueError, match="volume"):
        vokutil.info_bars(one_day([1.0, -2.0]), threshold=1.0, template="09:00-15:00")


def test_outputs_and_frames():
    pd = pytest.importorskip("pandas")
    t = one_day([400.0] * 5)
    frame = vokutil.info_bars(pd.DataFrame(t), threshold=1000.0, template="09:00-15:00",
                              output="same")
    assert isinstance(frame, pd.DataFrame)
    assert frame["volume"].tolist() == [1200.0, 800.0]
    assert list(frame.columns) == list(FIELDS)


CALENDAR_TEXT = ("weekend,Sat,Sun\nholiday,2024-03-18\nno-night,2024-03-20\n"
                 "close,2024-03-22,11:30\n")


@pytest.mark.parametrize("args,options", [
    (["--clock", "volume", "--threshold", "200"], dict(clock="volume", threshold=200.0)),
    (["--clock", "value", "--threshold", "6000", "--multiplier", "8", "--overshoot", "split",
      "--scope", "session"],
     dict(clock="value", threshold=6000.0, multiplier=8.0, overshoot="split", scope="session")),
    (["--clock", "tick", "--threshold", "9", "--overshoot", "carry"],
     dict(clock="tick", threshold=9.0, overshoot="carry")),
    (["--clock", "volume", "--threshold", "150", "--partial", "drop"],
     dict(clock="volume", threshold=150.0, partial="drop")),
    (["--clock", "volume", "--bars-per-day", "6", "--lookback", "2", "--initial-threshold", "120"],
     dict(clock="volume", bars_per_day=6.0, lookback=2, initial_threshold=120.0)),
    (["--clock", "tick", "--kind", "imbalance", "--threshold", "ewma", "--bar-span", "3",
      "--trade-span", "10", "--initial-trades", "8", "--h-min", "2", "--max-trades", "40"],
     dict(clock="tick", kind="imbalance", threshold="ewma", bar_span=3, trade_span=10,
          initial_trades=8, h_min=2.0, max_trades=40)),
    (["--clock", "volume", "--kind", "runs", "--runs", "consecutive", "--threshold", "ewma",
      "--bar-span", "4", "--trade-span", "20", "--initial-trades", "10", "--h-min", "30",
      "--t-min", "2", "--t-max", "50", "--carry-expectations", "--scope", "session"],
     dict(clock="volume", kind="runs", runs="consecutive", threshold="ewma", bar_span=4,
          trade_span=20, initial_trades=10, h_min=30.0, t_min=2.0, t_max=50.0,
          carry_expectations=True, scope="session")),
    (["--clock", "value", "--kind", "runs", "--threshold", "3000"],
     dict(clock="value", kind="runs", threshold=3000.0)),
])
def test_kutil_clock_bars_equal_info_bars(kutil, args, options):
    calendar_path = kutil.write_text("calendar.csv", CALENDAR_TEXT)
    t = history(8)
    path = kutil.write_csv("ticks.csv", ["calendarDate", "time", "price", "volume"],
                           zip(*(t[k].tolist() for k in ("calendarDate", "time", "price", "volume"))))
    want = kutil.table("bars", path, "--calendar", calendar_path, "--sessions", TEMPLATE.split(";")[0],
                       *args)
    got = vokutil.info_bars(t, calendar=vokutil.Calendar.load(calendar_path),
                            template=TEMPLATE, output="numpy", **options)
    assert len(want["volume"]) == len(got["volume"]) > 10
    for name in ("tradeDate", "calendarDate", "time", "flags", "trades", "ticks", "firstTime",
                 "lastTime"):
        assert want[name].astype(np.int64).tolist() == got[name].astype(np.int64).tolist(), name
    for name in ("open", "high", "low", "close", "volume", "turnover", "buyVolume", "sellVolume",
                 "imbalance"):
        assert want[name].astype(float).tolist() == got[name].tolist(), name
    # A warm-up bar's threshold: missing in Python, an empty cell in kutil.
    warm = (got["flags"] & WARM_UP_FLAG) != 0
    assert want["threshold"][~warm].astype(float).tolist() == got["threshold"][~warm].tolist()
    assert all(cell == "" for cell in want["threshold"][warm].tolist())


def test_kutil_refuses_clock_options_by_its_names(kutil):
    calendar_path = kutil.write_text("calendar.csv", CALENDAR_TEXT)
    path = kutil.write_csv("ticks.csv", ["calendarDate", "time", "price", "volume"],
                           [(20240314, 93000, 10.0, 1.0)])
    done = kutil.run("bars", path, "--calendar", calendar_path, "--sessions", "09:00-15:00",
                     "--clock", "volume", "--threshold", "-1")
    assert done.returncode != 0 and "--threshold" in done.stderr
    done = kutil.run("bars", path, "--sessions", "09:00-15:00", "--trade-date", "20240314",
                     "--clock", "volume", "--threshold", "5")
    assert done.returncode != 0 and "--calendar" in done.stderr
    for options, name in ((["--threshold", "ewma", "--kind", "imbalance", "--bar-span", "2",
                            "--trade-span", "2", "--initial-trades", "2"], "--h-min"),
                          (["--threshold", "ewma"], "--threshold"),
                          (["--threshold", "5x"], "--threshold"),
                          (["--bars-per-day", "5"], "--initial-threshold"),
                          (["--threshold", "5", "--partial", "half"], "--partial"),
                          (["--threshold", "5", "--kind", "renko"], "--kind")):
        done = kutil.run("bars", path, "--calendar", calendar_path, "--sessions", "09:00-15:00",
                         "--clock", "volume", *options)
        assert done.returncode != 0 and name in done.stderr, (options, done.stderr)


def test_utc_timestamps_make_the_bars_of_local_times():
    pytest.importorskip("pandas")
    import pandas as pd

    t = history(10, days=5)
    local = pd.to_datetime([f"{d}{x:06d}" for d, x in zip(t["calendarDate"], t["time"])],
                           format="%Y%m%d%H%M%S")
    epoch = pd.Timestamp("1970-01-01", tz="UTC")
    stamps = np.asarray((local.tz_localize("Asia/Shanghai") - epoch) // pd.Timedelta("1s"),
                        dtype=np.int64)
    utc = {"timestamp": stamps, "price": t["price"], "volume": t["volume"]}
    o = dict(clock="volume", threshold=150.0, calendar=CALENDAR, template=TEMPLATE, output="numpy")
    a = vokutil.info_bars(t, **o)
    b = vokutil.info_bars(utc, tz="Asia/Shanghai", timestamp_unit="s", **o)
    for name in FIELDS:
        if name not in ("firstTime", "lastTime"):
            np.testing.assert_array_equal(a[name], b[name], err_msg=name)
    assert set(b["lastTime"].tolist()) <= set(stamps.tolist())
