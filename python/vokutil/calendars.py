"""Our calendar and session template from the exchange calendars users already
hold: exchange_calendars and pandas_market_calendars (optional; imported only
when called).

Both packages give one row per session: its trading day, open and close
instants, and a lunch break where there is one. From the rows of the range:

- the regular day is the most common shape of a session in local time (its
  open, break and close, and whether it opens on the previous evening); it is
  the session template, a night opening on the previous calendar day;
- weekdays that trade on fewer than half of their dates in the range are the
  weekend;
- other dates without a session are holidays;
- a day whose sessions are the regular ones cut at an earlier time is an
  early close; any other day (a late open, another break, a weekend session)
  trades its own sessions.

The calendar holds the exchange's holidays and overrides from start to end
only; outside the range it knows weekends alone.
"""

from __future__ import annotations

import collections
import datetime
from typing import Any, List, NamedTuple, Optional, Tuple

from ._bars import Calendar, SessionTemplate

_WEEKDAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")  # datetime.weekday() order

# A moment of a session relative to its trading day: (days after it, minutes into that day).
Moment = Tuple[int, int]
Shape = Tuple[Tuple[Moment, Moment], ...]


class Exchange(NamedTuple):
    """An exchange's calendar, its session template and its IANA time zone."""

    calendar: Calendar
    template: SessionTemplate
    tz: str


def _moment(day: datetime.date, stamp, zone: str, end: bool = False) -> Optional[Moment]:
    """A session's start, or with `end` its end: an end at midnight is 24:00
    of the day before."""
    if stamp is None or stamp != stamp:  # None or NaT
        return None
    local = stamp.tz_convert(zone)
    moment = ((local.date() - day).days, local.hour * 60 + local.minute)
    return (moment[0] - 1, 1440) if end and moment[1] == 0 else moment


def _shape(day: datetime.date, row: dict, zone: str) -> Shape:
    """The sessions of one row as local moments: open to break, break to close."""
    opens, closes = _moment(day, row["open"], zone), _moment(day, row["close"], zone, end=True)
    start = _moment(day, row.get("break_start"), zone, end=True)
    end = _moment(day, row.get("break_end"), zone)
    if start is not None and end is not None and start < end:
        return ((opens, start), (end, closes))
    return ((opens, closes),)


def _hhmm(moment: Moment) -> str:
    return f"{moment[1] // 60:02d}:{moment[1] % 60:02d}"


def _text(shape: Shape) -> str:
    """The session template of a shape; a night opens on the previous calendar day."""
    if shape[0][0][0] < -1 or shape[-1][1][0] != 0:
        raise ValueError(f"sessions {shape}: a trading day opens at most one day before its date "
                         "and closes on it")
    text = ",".join(f"{_hhmm(a)}-{_hhmm(b)}" for a, b in shape)
    return text + ("; night=previous-calendar-day" if shape[0][0][0] == -1 else "")


def _cut(shape: Shape, close: Moment) -> Shape:
    """The sessions of `shape` that start before `close`, ended at it at the latest."""
    return tuple((a, min(b, close)) for a, b in shape if a < close)


def _calendar(rows: List[Tuple[datetime.date, dict]], zone: str, start: datetime.date,
              end: datetime.date) -> Exchange:
    if not rows:
        raise ValueError(f"the exchange has no session from {start} to {end}")
    shapes = {day: _shape(day, row, zone) for day, row in rows}
    regular = collections.Counter(shapes.values()).most_common(1)[0][0]
    trading = set(shapes)
    dates = [start + datetime.timedelta(days=n) for n in range((end - start).days + 1)]
    # A weekday that trades on fewer than half of its dates is a weekend day.
    traded = collections.Counter(day.weekday() for day in trading)
    seen = collections.Counter(day.weekday() for day in dates)
    weekday_trades = {d for d in range(7) if 2 * traded[d] >= seen[d] > 0}
    weekend = [_WEEKDAYS[d] for d in range(7) if d not in weekday_trades]
    holidays = [day for day in dates if day not in trading and day.weekday() in weekday_trades]
    early, special = {}, {}
    for day, shape in shapes.items():
        if shape == regular and day.weekday() in weekday_trades:
            continue
        close = shape[-1][1]
        if day.weekday() in weekday_trades and shape == _cut(regular, close) and close[0] == 0:
            early[day] = _hhmm(close)
        else:
            special[day] = _text(shape)
    calendar = Calendar(weekend=weekend, holidays=holidays, early_closes=early,
                        special_sessions=special)
    return Exchange(calendar, SessionTemplate.parse(_text(regular)), zone)


def _date(value: Any) -> datetime.date:
    import pandas as pd

    return pd.Timestamp(str(value) if isinstance(value, int) else value).date()


def from_exchange_calendars(name_or_calendar: Any, start: Any, end: Any) -> Exchange:
    """The calendar, template and zone of an exchange_calendars calendar from
    `start` to `end` (dates; both included).

    Parameters
    ----------
    name_or_calendar : str or exchange_calendars.ExchangeCalendar
        A calendar name such as ``"XNYS"``, ``"XHKG"`` or ``"CMES"``, or a calendar.
    start, end : date, text or yyyymmdd

    Returns
    -------
    Exchange
        ``(calendar, template, tz)``.

    Examples
    --------
    >>> calendar, template, tz = vokutil.Calendar.from_exchange_calendars(
    ...     "XNYS", "2024-01-01", "2024-12-31")
    >>> str(template), tz
    ('09:30-16:00', 'America/New_York')
    """
    try:
        import exchange_calendars as xcals
    except ImportError:
        raise ImportError("from_exchange_calendars needs exchange_calendars: "
                          "pip install exchange_calendars") from None
    first, last = _date(start), _date(end)
    calendar = (xcals.get_calendar(name_or_calendar, start=str(first), end=str(last))
                if isinstance(name_or_calendar, str) else name_or_calendar)
    schedule = calendar.schedule.loc[str(first):str(last)]
    rows = [(label.date(), {"open": r.open, "close": r.close, "break_start": r.break_start,
                            "break_end": r.break_end})
            for label, r in schedule.iterrows()]
    return _calendar(rows, str(calendar.tz), first, last)


def from_pandas_market_calendars(name_or_calendar: Any, start: Any, end: Any) -> Exchange:
    """The calendar, template and zone of a pandas_market_calendars calendar
    from `start` to `end`, as :func:`from_exchange_calendars` makes them.

    Parameters
    ----------
    name_or_calendar : str or pandas_market_calendars.MarketCalendar
        A calendar name such as ``"NYSE"``, ``"HKEX"`` or ``"CME_Equity"``, or a calendar.
    start, end : date, text or yyyymmdd
    """
    try:
        import pandas_market_calendars as mcal
    except ImportError:
        raise ImportError("from_pandas_market_calendars needs pandas_market_calendars: "
                          "pip install pandas_market_calendars") from None
    first, last = _date(start), _date(end)
    calendar = (mcal.get_calendar(name_or_calendar) if isinstance(name_or_calendar, str)
                else name_or_calendar)
    schedule = calendar.schedule(start_date=str(first), end_date=str(last))
    rows = [(label.date(), {"open": r["market_open"], "close": r["market_close"],
                            "break_start": r.get("break_start"), "break_end": r.get("break_end")})
            for label, r in schedule.iterrows()]
    return _calendar(rows, str(calendar.tz), first, last)


Calendar.from_exchange_calendars = staticmethod(from_exchange_calendars)
Calendar.from_pandas_market_calendars = staticmethod(from_pandas_market_calendars)
