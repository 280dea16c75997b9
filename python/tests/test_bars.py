"""bars(), trading_days_of(), Calendar and SessionTemplate: parity with kutil
and pandas, the summary's counts, time stamps in zones, pickling, bad input."""

from __future__ import annotations

import pickle

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from hypothesis import given, settings, strategies as st

import vokutil
from conftest import in_threads, SEC_BAR_FIELDS, assert_same_columns, day_ticks, typed

NIGHT = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
TEMPLATE = vokutil.SessionTemplate.parse(NIGHT)
CALENDAR = vokutil.Calendar(holidays=[20240401], early_closes={20240328: "11:30"})


def history(seed: int, first=20240325, last=20240405, per_minute=3, calendar=CALENDAR,
            template=TEMPLATE) -> dict:
    """Ticks strictly inside the minutes of every session of each trading day."""
    rng = np.random.default_rng(seed)
    dates, times, trades = [], [], []
    for day in calendar.trading_days(first, last):
        s = calendar.slots(day, template, "1m", output="numpy")
        offsets = np.sort(rng.integers(0, 60, (len(s["startTime"]), per_minute)), axis=1)
        dates.append(np.repeat(s["startDate"], per_minute))
        times.append((s["startTime"][:, None] + offsets).ravel().astype(np.uint32))
        trades.append(np.repeat(s["tradeDate"], per_minute))
    n = sum(map(len, dates))
    return {"tradeDate": np.concatenate(trades), "calendarDate": np.concatenate(dates),
            "time": np.concatenate(times),
            "price": np.round(100 + np.cumsum(rng.normal(0, 0.05, n)), 2),
            "volume": rng.integers(1, 50, n).astype(np.float64)}


def select(columns: dict, keep) -> dict:
    return {k: v[keep] for k, v in columns.items()}


def kutil_day(kutil, ticks: dict, trade_date: int, first_date: int, freq: str, *extra) -> dict:
    day = select(ticks, ticks["tradeDate"] == trade_date)
    path = kutil.write_csv(f"ticks{trade_date}.csv", ["tradeDate", "calendarDate", "time", "price", "volume"],
                           zip(*(day[k].tolist() for k in ("tradeDate", "calendarDate", "time", "price", "volume"))))
    return typed(kutil.table("bars", path, "--trade-date", trade_date, "--first-date", first_date,
                             "--sessions", NIGHT, "--freq", freq, *extra))


@pytest.mark.parametrize("freq", ["1m", "5m", "15m", "90s", "7min", "1h30m"])
def test_one_day_bars_equal_kutil_bars(kutil, freq):
    ticks = history(1)
    want = kutil_day(kutil, ticks, 20240327, 20240326, freq)
    day = select(ticks, ticks["tradeDate"] == 20240327)
    got = vokutil.bars(day, freq=freq, sessions=NIGHT, trade_date=20240327, first_date=20240326,
                       output="numpy")
    assert_same_columns(got, want)


def test_history_bars_equal_kutil_day_by_day(kutil):
    """The whole-history call gives, day by day, the bars kutil makes of each day."""
    ticks = history(2)
    got, summary = vokutil.bars(ticks, freq="5m", calendar=CALENDAR, template=TEMPLATE,
                                output="numpy", summary=True)
    days = CALENDAR.trading_days(20240325, 20240405)
    assert summary.trading_days == len(days) and summary.used == summary.ticks == len(ticks["time"])
    for day in days:
        night = CALENDAR.sessions(day, TEMPLATE, output="numpy")["startDate"][0]
        want = kutil_day(kutil, ticks, int(day), int(night), "5m")
        assert_same_columns(select(got, got["tradeDate"] == day), want)


@pytest.mark.parametrize("rules", [{}, {"label": "end"}, {"breaks": "left-out", "session_end": "last-slot"}])
def test_day_bars_equal_kutil_day_bar(kutil, rules):
    """One shape of day bar in both faces: kutil's --day row is the bar that
    bars(freq="day") gives for the day, every column, under each rule."""
    ticks = history(3)
    options = [f"--{name.replace('_', '-')}={value}" for name, value in rules.items()]
    want = kutil_day(kutil, ticks, 20240327, 20240326, "1m", "--day", *options)
    day = select(ticks, ticks["tradeDate"] == 20240327)
    got = vokutil.bars(day, freq="day", sessions=NIGHT, trade_date=20240327, first_date=20240326,
                       output="numpy", **rules)
    assert list(got) == SEC_BAR_FIELDS
    assert_same_columns(got, want)
    if not rules:  # the whole-history walk stamps the day's bar alike
        whole = vokutil.bars(ticks, freq="day", calendar=CALENDAR, template=TEMPLATE,
                             output="numpy", breaks="next-slot", session_end="next-slot")
        assert_same_columns(select(whole, whole["tradeDate"] == 20240327), want)


def test_day_bars_fold_into_periods_as_they_are():
    """The day bars of bars(freq="day") are day bars that fold takes, by their tradeDate."""
    days = vokutil.bars(history(5), freq="day", calendar=CALENDAR, template=TEMPLATE, output="pandas")
    by_date = days.rename(columns={"tradeDate": "date"})[["date", "open", "high", "low", "close",
                                                           "volume"]]
    got = vokutil.fold(days, "week", output="numpy")
    assert_same_columns(got, vokutil.fold(by_date, "week", output="numpy"))
    assert len(got["date"]) == 2


@pytest.mark.parametrize("freq,rule", [("1s", "1s"), ("1m", "1min"), ("5m", "5min")])
def test_bars_equal_pandas_resample(freq, rule):
    """A single day session, ticks inside it: pandas' resample makes the same bars."""
    rng = np.random.default_rng(4)
    ticks = day_ticks(rng, 20240314, 20240314, 90000, 150000, 5000)
    got = vokutil.bars(ticks, freq=freq, template="09:00-15:00", output="numpy")
    stamp = pd.to_datetime(ticks["calendarDate"].astype(str)) + pd.to_timedelta(
        ticks["time"] // 10000 * 3600 + ticks["time"] // 100 % 100 * 60 + ticks["time"] % 100, unit="s")
    frame = pd.DataFrame({"price": ticks["price"], "volume": ticks["volume"]}, index=stamp)
    resampled = frame.resample(rule, label="left", closed="left")
    want = resampled["price"].ohlc().assign(volume=resampled["volume"].sum()).dropna()
    for name in ("open", "high", "low", "close", "volume"):
        np.testing.assert_array_equal(got[name], want[name].to_numpy(), err_msg=name)
    clock = want.index.hour * 10000 + want.index.minute * 100 + want.index.second
    np.testing.assert_array_equal(got["time"], clock)


def test_summary_counts_every_tick_left_out():
    ticks = history(5)
    extra = {"tradeDate": [0, 0, 0, 0], "calendarDate": [20240327, 20240330, 20240401, 20240327],
             "time": [101600, 100000, 100000, 120000], "price": [1.0] * 4, "volume": [1.0] * 4}
    del ticks["tradeDate"]
    del extra["tradeDate"]
    mixed = {k: np.concatenate([ticks[k], np.asarray(extra[k], ticks[k].dtype)]) for k in ticks}
    table, summary = vokutil.bars(mixed, freq="1m", calendar=CALENDAR, template=TEMPLATE,
                                  output="numpy", summary=True)
    assert summary.ticks == len(mixed["time"])
    # 10:16 and 12:00 are breaks of a trading day; Saturday and the holiday trade not.
    assert (summary.outside_sessions, summary.non_trading_days) == (2, 2)
    assert summary.used == len(ticks["time"])
    assert summary.unsorted >= 1 and not summary.sorted
    assert summary.bars == len(table["time"])
    assert pickle.loads(pickle.dumps(summary)) == summary
    clean = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=TEMPLATE, output="numpy")
    assert_same_columns(table, {k: np.asarray(v) for k, v in clean.items()})


def test_trading_days_of_follow_the_calendar():
    # Friday night 21:30 belongs to Monday; the night before the holiday Monday
    # belongs to Tuesday; a break and a Saturday afternoon belong to none.
    ticks = {"calendarDate": [20240322, 20240323, 20240329, 20240402, 20240323],
             "time": [213000, 13000, 213000, 101600, 150000]}  # the time alone is read
    days = vokutil.trading_days_of(ticks, calendar=CALENDAR, template=TEMPLATE)
    assert days.tolist() == [20240325, 20240325, 20240402, vokutil.INVALID, vokutil.INVALID]
    assert days.dtype == np.uint32


def utc_of(ticks: dict, zone: str) -> np.ndarray:
    local = pd.to_datetime(ticks["calendarDate"].astype(str)) + pd.to_timedelta(
        ticks["time"] // 10000 * 3600 + ticks["time"] // 100 % 100 * 60 + ticks["time"] % 100, unit="s")
    return local.tz_localize(zone).tz_convert("UTC").as_unit("ns")


TIMESTAMP_KINDS = {
    "int64 ns": lambda utc: {"timestamp": utc.asi8},
    "int64 ms": lambda utc: {"timestamp": utc.asi8 // 10**6},
    "numpy datetime64 wall clock": lambda utc: {"timestamp": utc.tz_convert("Asia/Shanghai").tz_localize(None).to_numpy()},
    "pandas zoned": lambda utc: pd.DataFrame({"timestamp": utc.tz_convert("Asia/Shanghai")}),
    "arrow zoned": lambda utc: pa.table({"timestamp": pa.array(utc.asi8, pa.timestamp("ns", "Asia/Shanghai"))}),
    "polars zoned": lambda utc: pl.DataFrame({"timestamp": pl.Series(utc.asi8).cast(pl.Datetime("ns")).dt.replace_time_zone("UTC").dt.convert_time_zone("Asia/Shanghai")}),
}


@pytest.mark.parametrize("kind", TIMESTAMP_KINDS)
def test_utc_timestamps_give_the_bars_of_local_times(kind):
    ticks = history(6, last=20240327)
    want = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=TEMPLATE, output="numpy")
    stamps = TIMESTAMP_KINDS[kind](utc_of(ticks, "Asia/Shanghai"))
    columns = {n: stamps[n] for n in (stamps.columns if hasattr(stamps, "columns") else stamps.keys())} \
        if not isinstance(stamps, pa.Table) else {"timestamp": stamps.column(0)}
    columns.update(price=ticks["price"], volume=ticks["volume"])
    tz = None if "zoned" in kind else "Asia/Shanghai"
    unit = "ms" if kind == "int64 ms" else "ns"
    got = vokutil.bars(columns, freq="1m", calendar=CALENDAR, template=TEMPLATE, tz=tz,
                       timestamp_unit=unit, output="numpy")
    assert_same_columns(got, want)


def test_calendar_file_templates_and_pickling(tmp_path):
    path = tmp_path / "exchange.csv"
    path.write_text("# exchange\nweekend,Sat,Sun\nholiday,2024-04-01\nclose,2024-03-28,11:30\n")
    loaded = vokutil.Calendar.load(path)
    assert loaded == CALENDAR
    for value in (loaded, TEMPLATE):
        assert pickle.loads(pickle.dumps(value)) == value
    assert loaded.is_trading_day(20240328) and not loaded.is_trading_day(20240401)
    assert loaded.next_trading_day(20240329) == 20240402
    assert loaded.previous_trading_day(20240402) == 20240329
    assert loaded.trading_days(20240328, 20240402).tolist() == [20240328, 20240329, 20240402]
    early = loaded.sessions(20240328, TEMPLATE, output="numpy")
    assert early["endTime"][-1] == 113000
    week = loaded.sessions(20240325, TEMPLATE, end=20240405, output="numpy")
    days = loaded.trading_days(20240325, 20240405)
    assert sorted(set(week["tradeDate"].tolist())) == days.tolist()
    for day in days:
        one = loaded.sessions(day, TEMPLATE, output="numpy")
        assert week["startTime"][week["tradeDate"] == day].tolist() == one["startTime"].tolist()
    assert len(loaded.slots(20240325, TEMPLATE, "5m", end=20240329, output="numpy")["startTime"]) == \
        sum(len(loaded.slots(d, TEMPLATE, "5m", output="numpy")["startTime"])
            for d in loaded.trading_days(20240325, 20240329))
    assert TEMPLATE.night_count == 2 and TEMPLATE.night_opening == "previous-trading-day"
    assert vokutil.SessionTemplate([21002400, 230, 9001015], night_count=2) == \
        vokutil.SessionTemplate.parse("21:00-02:30,09:00-10:15")


BAD_INPUT = [
    ("calendar line", lambda p: (p.write_text("weekend,Sat\nholiday,20240230\n"), vokutil.Calendar.load(p)),
     r"exchange.csv:2: .*20240230"),
    ("template", lambda p: vokutil.SessionTemplate.parse("09:00-10:15,10:00-11:30"), "overlaps"),
    ("zone", lambda p: vokutil.bars({"timestamp": [0], "price": [1.0], "volume": [1.0]}, freq="1m",
                                    template=NIGHT, tz="Mars/Olympus"), "Mars/Olympus"),
    ("no zone", lambda p: vokutil.bars({"timestamp": [0], "price": [1.0], "volume": [1.0]}, freq="1m",
                                       template=NIGHT), "tz: give the exchange's time zone"),
    ("frequency", lambda p: vokutil.bars({"calendarDate": [20240314], "time": [90000], "price": [1.0],
                                          "volume": [1.0]}, freq="7q", template=NIGHT), "freq: bar length .7q.: unknown unit"),
    ("price", lambda p: vokutil.bars({"calendarDate": [20240314], "time": [90000], "price": [np.nan],
                                      "volume": [1.0]}, freq="1m", template=NIGHT), "row 0: field price: not a finite"),
    ("text price", lambda p: vokutil.bars(pd.DataFrame({"calendarDate": [20240314], "time": [90000],
                                                        "price": ["x"], "volume": [1.0]}), freq="1m", template=NIGHT),
     "column price: holds"),
    ("one day unsorted", lambda p: vokutil.bars({"calendarDate": [20240314] * 2, "time": [90100, 90000],
                                                 "price": [1.0] * 2, "volume": [1.0] * 2}, freq="1m",
                                                sessions=NIGHT, trade_date=20240314, first_date=20240313),
     "row 1: time 20240314 090000 is earlier"),
    ("neither", lambda p: vokutil.bars({"calendarDate": [20240314], "time": [90000], "price": [1.0],
                                        "volume": [1.0]}, freq="1m"), "give a calendar or template"),
]


@pytest.mark.parametrize("what,call,message", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_is_a_value_error_naming_it(tmp_path, what, call, message):
    with pytest.raises(ValueError, match=message):
        call(tmp_path / "exchange.csv")


def run_of_ticks(n: int = 200) -> dict:
    """n ticks in order from 09:00:00 of a Thursday, a few to each second."""
    seconds = np.arange(n) // 3
    return {"calendarDate": np.full(n, 20240314, np.uint32),
            "time": (90000 + seconds // 60 * 100 + seconds % 60).astype(np.uint32),
            "price": 100.0 + np.arange(n) % 7, "volume": 1.0 + np.arange(n) % 5}


# (what, rows and the values set there, times set, the message): bad values
# inside a run of ticks, on ticks left out, and in input out of order.
BAD_VALUES = [
    ("price NaN in a run", {57: ("price", np.nan)}, {}, "row 57: field price: not a finite number"),
    ("price infinite", {120: ("price", np.inf)}, {}, "row 120: field price: not a finite number"),
    ("volume negative", {80: ("volume", -1.0)}, {}, "row 80: field volume: -1 is not a number 0 or above"),
    ("volume infinite, last row", {199: ("volume", np.inf)}, {}, "row 199: field volume: not a finite number"),
    ("volume NaN", {10: ("volume", np.nan)}, {}, "row 10: field volume: not a finite number"),
    ("the first of two", {60: ("volume", np.nan), 30: ("price", -np.inf)}, {}, "row 30: field price"),
    ("in a break", {199: ("price", np.nan)}, {199: 101600}, "row 199: field price"),
    ("at a time that does not exist", {90: ("price", np.nan)}, {90: 90061}, "row 90: field price"),
    ("out of order", {3: ("price", np.nan)}, {2: 90500}, "row 3: field price"),
]


@pytest.mark.parametrize("what,values,times,message", BAD_VALUES, ids=[c[0] for c in BAD_VALUES])
def test_bad_tick_values_are_refused_by_row(what, values, times, message):
    ticks = run_of_ticks()
    for row, (column, value) in values.items():
        ticks[column][row] = value
    for row, time in times.items():
        ticks["time"][row] = time
    with pytest.raises(ValueError, match=message):
        vokutil.bars(ticks, freq="1m", template=NIGHT)
    ticks = run_of_ticks()
    for row, time in times.items():
        ticks["time"][row] = time
    vokutil.bars(ticks, freq="1m", template=NIGHT)  # the same ticks with good values pass


@pytest.mark.parametrize("width", [np.uint32, np.int64, np.int32, np.uint64])
def test_fitting_tick_columns_reach_the_library_without_a_copy(width):
    """Date, time and trading-day columns of every integer width reach the
    library as they are (it narrows them in its own pass), with the bars of
    uint32 columns."""
    ticks = history(7, last=20240326)
    given = dict(ticks, **{name: ticks[name].astype(width) for name in ("calendarDate", "time", "tradeDate")})
    columns = vokutil._bars._tick_columns(given, None, None, "ns")[0]
    for name in ("calendarDate", "time", "tradeDate", "price", "volume"):
        assert vokutil._core._address_of(columns[name]) == given[name].__array_interface__["data"][0], name
    assert_same_columns(vokutil.bars(given, freq="5m", calendar=CALENDAR, template=TEMPLATE, output="numpy"),
                        vokutil.bars(ticks, freq="5m", calendar=CALENDAR, template=TEMPLATE, output="numpy"))


def test_threads_on_many_instruments_give_the_serial_bars():
    inputs = [history(10 + i, last=20240327) for i in range(6)]
    serial = [vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE, output="numpy") for t in inputs]
    parallel = in_threads(lambda t: vokutil.bars(t, freq="1m", calendar=CALENDAR, template=TEMPLATE,
                                                  output="numpy"), inputs)
    for want, got in zip(serial, parallel):
        assert_same_columns(got, want)


@settings(max_examples=40, deadline=None)
@given(seed=st.integers(0, 2**32 - 1), freq=st.sampled_from(["1m", "5m", "30m", "day"]),
       shuffle=st.booleans())
def test_every_tick_in_a_session_lands_in_one_bar(seed, freq, shuffle):
    ticks = history(seed, last=20240328, per_minute=1)
    del ticks["tradeDate"]
    if shuffle:
        order = np.random.default_rng(seed).permutation(len(ticks["time"]))
        ticks = select(ticks, order)
    table, summary = vokutil.bars(ticks, freq=freq, calendar=CALENDAR, template=TEMPLATE,
                                  output="numpy", summary=True)
    assert summary.used == summary.ticks
    assert table["volume"].sum() == ticks["volume"].sum()
    days = vokutil.trading_days_of(ticks, calendar=CALENDAR, template=TEMPLATE)
    for day in np.unique(days):
        assert table["volume"][table["tradeDate"] == day].sum() == ticks["volume"][days == day].sum()


CALENDAR_FILE = "weekend,Sat,Sun\nholiday,2024-04-01\nclose,2024-03-28,11:30\nno-night,2024-04-03\n"


def messy_history(seed: int) -> dict:
    """Ticks on every calendar day, at any second: in sessions, in breaks, at
    session ends, on weekends and the holiday."""
    rng = np.random.default_rng(seed)
    days = np.arange(np.datetime64("2024-03-22"), np.datetime64("2024-04-06"))
    n = 4000
    day = rng.integers(0, len(days), n)
    second = rng.integers(0, 86400, n)
    ends = rng.choice([101500, 113000, 150000, 23000], 200)  # exactly at a session's end
    second[:200] = ends // 10000 * 3600 + ends // 100 % 100 * 60
    order = np.lexsort((second, day))
    day, second = day[order], second[order]
    date = np.array([int(str(d).replace("-", "")) for d in days], np.uint32)[day]
    time = (second // 3600 * 10000 + second // 60 % 60 * 100 + second % 60).astype(np.uint32)
    return {"calendarDate": date, "time": time,
            "price": np.round(100 + np.cumsum(rng.normal(0, 0.05, n)), 2),
            "volume": rng.integers(1, 50, n).astype(np.float64)}


@pytest.mark.parametrize("freq,extra", [("1m", []), ("15m", []), ("5m", ["--fill"]), ("1m", ["--day"]),
                                        ("90s", []), ("7min", ["--fill"]), ("1h30m", [])])
def test_history_bars_equal_kutil_on_a_calendar(kutil, freq, extra):
    calendar_path = kutil.write_text("calendar.csv", CALENDAR_FILE)
    ticks = messy_history(21)
    path = kutil.write_csv("ticks.csv", ["calendarDate", "time", "price", "volume"],
                           zip(*(ticks[k].tolist() for k in ("calendarDate", "time", "price", "volume"))))
    want = typed(kutil.table("bars", path, "--calendar", calendar_path, "--sessions", NIGHT,
                             "--freq", freq, *extra))
    calendar = vokutil.Calendar.load(calendar_path)
    got, summary = vokutil.bars(ticks, freq="day" if "--day" in extra else freq, calendar=calendar,
                                template=NIGHT, fill="--fill" in extra, output="numpy", summary=True)
    assert summary.outside_sessions > 0 and summary.non_trading_days > 0
    assert_same_columns(got, want)


def test_utc_history_bars_equal_kutil_with_a_zone(kutil):
    calendar_path = kutil.write_text("calendar.csv", CALENDAR_FILE)
    ticks = messy_history(22)
    stamps = utc_of(ticks, "America/Chicago").asi8 // 10**9
    path = kutil.write_csv("ticks.csv", ["timestamp", "price", "volume"],
                           zip(stamps.tolist(), ticks["price"].tolist(), ticks["volume"].tolist()))
    want = typed(kutil.table("bars", path, "--calendar", calendar_path, "--sessions", NIGHT,
                             "--freq", "5m", "--tz", "America/Chicago", "--timestamp-unit", "s"))
    got = vokutil.bars({"timestamp": stamps, "price": ticks["price"], "volume": ticks["volume"]},
                       freq="5m", calendar=vokutil.Calendar.load(calendar_path), template=NIGHT,
                       tz="America/Chicago", timestamp_unit="s", output="numpy")
    assert_same_columns(got, want)


@pytest.mark.parametrize("freq", [None, "30m", "90s", "1h30m"])
def test_calendar_sessions_equal_kutil_calendar(kutil, freq):
    calendar_path = kutil.write_text("calendar.csv", CALENDAR_FILE)
    calendar = vokutil.Calendar.load(calendar_path)
    args = ["calendar", "--calendar", calendar_path, "--from", 20240322, "--to", 20240405,
            "--sessions", NIGHT] + (["--freq", freq] if freq else [])
    want = typed(kutil.table(*args))
    want.pop("session", None)
    want.pop("slot", None)
    got = (calendar.slots(20240322, NIGHT, freq, end=20240405, output="numpy") if freq else
           calendar.sessions(20240322, NIGHT, end=20240405, output="numpy"))
    assert_same_columns(got, want)
