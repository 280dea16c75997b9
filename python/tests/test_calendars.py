"""Calendars from exchange_calendars and pandas_market_calendars: our trading
days are theirs, and our one-minute slots are exchange_calendars' minutes."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

import vokutil

START, END = "2023-01-01", "2024-12-31"

# (name, what the range holds that a plain weekday calendar does not)
EXCHANGES = [
    ("XNYS", "early closes at 13:00"),
    ("XHKG", "a lunch break, and half days without it"),
    ("CMES", "a 17:00 opening on the previous calendar day, Sunday's included"),
]


def instants(slots: dict, zone: str) -> pd.DatetimeIndex:
    t = slots["startTime"].astype(np.int64)
    days = days_of(slots["startDate"])
    wall = pd.to_datetime(days * 86400 + t // 10000 * 3600 + t // 100 % 100 * 60, unit="s")
    return wall.tz_localize(zone).tz_convert("UTC")


def days_of(yyyymmdd: np.ndarray) -> np.ndarray:
    """Days since 1970 of yyyymmdd dates, through numpy's own calendar."""
    d = yyyymmdd.astype(np.int64)
    months = (d // 10000 - 1970) * 12 + d // 100 % 100 - 1
    return months.astype("datetime64[M]").astype("datetime64[D]").astype(np.int64) + d % 100 - 1


@pytest.mark.parametrize("name,what", EXCHANGES, ids=[e[0] for e in EXCHANGES])
def test_exchange_calendars_days_and_minutes_are_ours(name, what):
    xcals = pytest.importorskip("exchange_calendars")
    theirs = xcals.get_calendar(name, start=START, end=END)
    calendar, template, tz = vokutil.Calendar.from_exchange_calendars(name, START, END)
    assert tz == str(theirs.tz)
    first, last = theirs.first_session, theirs.last_session
    sessions = theirs.sessions_in_range(first, last)
    days = calendar.trading_days(START, END)
    assert days.tolist() == [int(d.strftime("%Y%m%d")) for d in sessions]
    slots = calendar.slots(days[0], template, "1m", end=days[-1], output="numpy")
    ours = np.sort(instants(slots, tz).as_unit("ns").asi8)
    minutes = theirs.trading_index(first, last, "1min", closed="left", intervals=False, force=True)
    np.testing.assert_array_equal(ours, np.sort(minutes.as_unit("ns").asi8), err_msg=what)


def test_exchange_calendars_of_a_calendar_object_and_the_shapes_of_their_days():
    xcals = pytest.importorskip("exchange_calendars")
    exchange = vokutil.Calendar.from_exchange_calendars(
        xcals.get_calendar("XHKG", start=START, end=END), START, END)
    assert str(exchange.template).startswith("09:30-12:00,13:00-16:00")
    assert exchange.calendar.sessions(20241224, exchange.template, output="numpy")["endTime"].tolist() == [120000]
    cme = vokutil.Calendar.from_exchange_calendars("CMES", START, END)
    monday = cme.calendar.sessions(20240108, cme.template, output="numpy")
    assert (monday["startDate"][0], monday["startTime"][0]) == (20240107, 170000)  # Sunday evening


PANDAS_MARKETS = [("NYSE", "XNYS"), ("HKEX", "XHKG"), ("CME_Equity", None)]


@pytest.mark.parametrize("name,peer", PANDAS_MARKETS, ids=[m[0] for m in PANDAS_MARKETS])
def test_pandas_market_calendars_days_are_ours(name, peer):
    mcal = pytest.importorskip("pandas_market_calendars")
    schedule = mcal.get_calendar(name).schedule(start_date=START, end_date=END)
    calendar, template, tz = vokutil.Calendar.from_pandas_market_calendars(name, START, END)
    days = calendar.trading_days(START, END)
    assert days.tolist() == [int(d.strftime("%Y%m%d")) for d in schedule.index]
    # Each day's last session ends at the market's close.
    slots = calendar.sessions(days[0], template, end=days[-1], output="numpy")
    last = pd.Series(slots["endTime"]).groupby(slots["tradeDate"]).last()
    closes = schedule["market_close"].dt.tz_convert(tz)
    assert last.tolist() == (closes.dt.hour * 10000 + closes.dt.minute * 100).tolist()


def test_without_the_package_the_message_names_it(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "exchange_calendars", None)
    with pytest.raises(ImportError, match="pip install exchange_calendars"):
        vokutil.Calendar.from_exchange_calendars("XNYS", START, END)


def test_the_shapes_of_a_schedule_become_template_weekend_holidays_and_overrides():
    """A made-up schedule in UTC: sessions 13:00-24:00 on weekdays, a holiday,
    an early close, a late open and a Saturday session."""
    from vokutil import calendars

    def row(day, opens, closes):
        at = pd.Timestamp(day, tz="UTC")
        return (at.date(), {"open": at + pd.Timedelta(opens), "close": at + pd.Timedelta(closes),
                            "break_start": pd.NaT, "break_end": pd.NaT})

    days = pd.bdate_range("2024-03-04", "2024-03-29")
    rows = [row(d, "13h", "24h") for d in days if d != pd.Timestamp("2024-03-13")]
    rows[5] = row(days[5], "13h", "18h30min")    # 2024-03-11: an early close
    rows[6] = row(days[6], "14h", "24h")         # 2024-03-12: a late open
    rows.append(row("2024-03-16", "13h", "16h"))  # a Saturday session
    rows.sort(key=lambda r: r[0])
    calendar, template, tz = calendars._calendar(rows, "UTC", days[0].date(), days[-1].date())
    assert str(template).startswith("13:00-24:00") and tz == "UTC"
    got = calendar.trading_days(20240304, 20240329).tolist()
    assert got == sorted([int(r[0].strftime("%Y%m%d")) for r in rows])
    ends = {day: calendar.sessions(day, template, output="numpy") for day in (20240311, 20240312, 20240316)}
    assert ends[20240311]["endTime"].tolist() == [183000]
    assert ends[20240312]["startTime"].tolist() == [140000]
    assert ends[20240316]["endTime"].tolist() == [160000]
    assert not calendar.is_trading_day(20240313) and not calendar.is_trading_day(20240317)
