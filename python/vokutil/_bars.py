"""Trading calendars, session templates and the bars of whole histories."""

from __future__ import annotations

import dataclasses
import os
from typing import Any, Iterable, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _convert as cv
from . import _core
from . import _guard
from . import _time

_WEEKDAYS = ("sun", "mon", "tue", "wed", "thu", "fri", "sat")
_KINDS = {"early_close": 1, "no_night": 2, "sessions": 3}


def _date(value: Any, what: str) -> int:
    text = cv.date_text(value).replace("-", "")
    if not text.isdigit() or len(text) != 8:
        raise ValueError(f"{what}: {value!r} is not a date yyyymmdd")
    return int(text)


class SessionTemplate:
    """A product's sessions, the same on every ordinary trading day.

    Build one from its text with :meth:`parse` (the syntax of ``kutil`` and of
    the calendar file), or from session codes::

        SessionTemplate.parse("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; "
                              "night=previous-trading-day")
        SessionTemplate([21002400, 230, 9001015], night_count=2)

    Parameters
    ----------
    codes : sequence of int
        Session codes (start hhmm * 10000 + end hhmm), night sessions first.
    night_count : int
        How many leading codes lie before the trading day's own date.
    night_opening : {"previous-trading-day", "previous-calendar-day"}
        Where the night opens: on the evening of the previous trading day (a
        Friday night belongs to Monday) or of the previous calendar day (Monday's
        session opens on Sunday evening).

    Templates compare equal when their texts do, and pickle.
    """

    __slots__ = ("_native",)

    def __init__(self, codes: Sequence[int], *, night_count: int = 0,
                 night_opening: str = "previous-trading-day"):
        self._native = _core.SessionTemplate.of_codes([int(c) for c in codes], int(night_count),
                                                      night_opening)

    @classmethod
    def parse(cls, text: str) -> "SessionTemplate":
        """The template of a text such as ``"21:00-02:30,09:00-10:15; night=previous-trading-day"``."""
        template = cls.__new__(cls)
        template._native = _core.SessionTemplate.parse(text)
        return template

    @classmethod
    def of(cls, value: Union["SessionTemplate", str]) -> "SessionTemplate":
        return value if isinstance(value, SessionTemplate) else cls.parse(value)

    @property
    def codes(self) -> list:
        return list(self._native.codes)

    @property
    def night_count(self) -> int:
        return self._native.night_count

    @property
    def night_opening(self) -> str:
        return self._native.night_opening

    def __str__(self) -> str:
        return self._native.text()

    def __repr__(self) -> str:
        return f"SessionTemplate.parse({str(self)!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, SessionTemplate) and str(self) == str(other)

    def __hash__(self) -> int:
        return hash(str(self))

    def __reduce__(self):
        return (SessionTemplate.parse, (str(self),))


class Calendar:
    """The trading days of an exchange: weekends, holidays and per-date overrides.

    Load one from its CSV file (:meth:`load`; the format of docs/CALENDAR.md) or
    build it here.

    Parameters
    ----------
    weekend : sequence of str
        Weekdays that never trade, ``"Sun"`` .. ``"Sat"`` (default Saturday, Sunday).
    holidays : iterable of dates
        Dates that do not trade (yyyymmdd numbers or text, or ``datetime.date``).
    early_closes : mapping of date to time, optional
        Trading days whose sessions on their own date end at that time at the
        latest (``"11:30"`` or hhmmss).
    no_night : iterable of dates
        Trading days without a night session.
    special_sessions : mapping of date to SessionTemplate or text, optional
        Trading days that trade other sessions; a weekend date becomes a trading day.

    The calendar is checked as the library checks one (a date named twice, an
    early close on a day that does not trade, ...) and pickles.
    """

    __slots__ = ("_native",)

    def __init__(self, *, weekend: Sequence[str] = ("Sat", "Sun"), holidays: Iterable[Any] = (),
                 early_closes: Optional[Mapping[Any, Any]] = None, no_night: Iterable[Any] = (),
                 special_sessions: Optional[Mapping[Any, Any]] = None):
        bits = 0
        for day in weekend:
            name = str(day).strip().lower()[:3]
            if name not in _WEEKDAYS:
                raise ValueError(f"weekend: unknown weekday {day!r}")
            bits |= 1 << _WEEKDAYS.index(name)
        overrides = []
        for date, close in (early_closes or {}).items():
            if isinstance(close, str):
                hours, _, minutes = close.partition(":")
                if not (hours.isdigit() and minutes.isdigit()):
                    raise ValueError(f"early_closes: {close!r} is not a time hh:mm")
                close = int(hours) * 10000 + int(minutes) * 100
            overrides.append((_date(date, "early_closes"), 1, int(close), ""))
        for date in no_night:
            overrides.append((_date(date, "no_night"), 2, 0, ""))
        for date, template in (special_sessions or {}).items():
            overrides.append((_date(date, "special_sessions"), 3, 0,
                              str(SessionTemplate.of(template))))
        self._native = _core.Calendar.of_state(
            (bits, [_date(d, "holidays") for d in holidays], overrides))

    @classmethod
    def parse(cls, text: str, source: str = "calendar") -> "Calendar":
        """The calendar of a CSV text; errors name `source` and the line."""
        calendar = cls.__new__(cls)
        calendar._native = _core.Calendar.parse(text, source)
        return calendar

    @classmethod
    def load(cls, path: Union[str, os.PathLike]) -> "Calendar":
        """The calendar of a CSV file (docs/CALENDAR.md)."""
        path = os.fspath(path)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            raise ValueError(f"cannot read {path!r}: {e.strerror}") from None
        return cls.parse(text, path)

    @classmethod
    def _of_state(cls, state) -> "Calendar":
        calendar = cls.__new__(cls)
        calendar._native = _core.Calendar.of_state(state)
        return calendar

    def __reduce__(self):
        return (Calendar._of_state, (self._native.state(),))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Calendar) and self._native.state() == other._native.state()

    def is_trading_day(self, date: Any) -> bool:
        """True when `date` is a real date that the calendar trades."""
        return self._native.is_trading_day(_date(date, "date"))

    def next_trading_day(self, date: Any) -> int:
        """The first trading day after `date` (INVALID when there is none)."""
        return self._native.next_trading_day(_date(date, "date"))

    def previous_trading_day(self, date: Any) -> int:
        """The last trading day before `date` (INVALID when there is none)."""
        return self._native.previous_trading_day(_date(date, "date"))

    def trading_days(self, start: Any, end: Any) -> np.ndarray:
        """The trading days from `start` to `end`, both included, as uint32 yyyymmdd."""
        return self._native.trading_days(_date(start, "start"), _date(end, "end"))

    def sessions(self, trade_date: Any, template: Union[SessionTemplate, str], *,
                 end: Any = None, output: str = "arrow"):
        """The dated sessions of a trading day (none when it does not trade), or
        with `end` of every trading day from `trade_date` to `end`, in order.

        Returns columns tradeDate, startDate, startTime, endDate, endTime.
        """
        cv.check_output(output)
        first = _date(trade_date, "trade_date")
        last = first if end is None else _date(end, "end")
        return cv.result(self._native.sessions(first, last, SessionTemplate.of(template)._native),
                         output)

    def slots(self, trade_date: Any, template: Union[SessionTemplate, str], freq: str, *,
              end: Any = None, output: str = "arrow"):
        """The bar slots of `freq` over the dated sessions of a trading day, or with
        `end` of every trading day from `trade_date` to `end`."""
        cv.check_output(output)
        first = _date(trade_date, "trade_date")
        last = first if end is None else _date(end, "end")
        return cv.result(self._native.slots(first, last, SessionTemplate.of(template)._native,
                                            freq), output)


@dataclasses.dataclass(frozen=True)
class BarsSummary:
    """What :func:`bars` made of the ticks; every tick is counted once, in
    `used` or under one reason for leaving it out."""

    ticks: int
    bars: int
    trading_days: int
    used: int
    outside_sessions: int
    non_trading_days: int
    trade_date_mismatch: int
    invalid_time: int
    unsorted: int
    sorted: bool
    first_left_out: Optional[int]


def _tick_columns(ticks: Any, mapping: Optional[Mapping[str, str]], tz: Optional[str],
                  unit: str, values: bool = True):
    """The tick columns the library reads (price and volume only with `values`)
    and how their times are read."""
    raw = cv.raw_columns(ticks)
    out = {}
    for wanted, dtype in (("price", np.float64), ("volume", np.float64)) if values else ():
        name = cv.find(raw, wanted, mapping)
        out[wanted] = cv.as_dtype(wanted, cv.to_numpy(wanted, raw[name]), dtype)
    trade = cv.find(raw, "tradeDate", mapping, required=False)
    if trade is not None:
        out["tradeDate"] = cv.as_dtype("tradeDate", cv.to_numpy("tradeDate", raw[trade]), np.uint32)
    times = _time.tick_times(raw, ticks, mapping, tz, unit)
    out.update(times.columns)
    rows = {len(v) for v in out.values()}
    if len(rows) > 1:
        raise ValueError(f"columns hold different numbers of rows: {sorted(rows)}")
    return out, times


def _output_kind(output: str, ticks: Any) -> str:
    return cv.kind_of(ticks) if output == "same" else output


def _template_of(template: Any, sessions: Any) -> SessionTemplate:
    if template is not None:
        return SessionTemplate.of(template)
    if sessions is None:
        raise ValueError("template: give the product's session template (or sessions)")
    return SessionTemplate.parse(",".join(cv.codes_of(sessions)))


def trading_days_of(ticks: Any, *, calendar: Calendar, template: Union[SessionTemplate, str],
                    tz: Optional[str] = None, timestamp_unit: str = "s",
                    columns: Optional[Mapping[str, str]] = None) -> np.ndarray:
    """The trading day of every tick, by the library's calendar.

    Parameters
    ----------
    ticks : table
        Columns calendarDate and time (exchange-local yyyymmdd, hhmmss), or
        timestamp, read as :func:`bars` reads them (epoch integers with `tz`);
        other columns are not read.
    calendar : Calendar
    template : SessionTemplate or str
    tz : str, optional
        The exchange's IANA time zone, for instants (default: the zone of an
        aware timestamp column).

    Returns
    -------
    numpy.ndarray[uint32]
        One trading day per tick; INVALID where the tick lies in a break, outside
        every session or on a non-trading day.
    """
    cols, times = _tick_columns(ticks, columns, tz, timestamp_unit, values=False)
    with _guard.held(cols.values()):
        return _core.trading_days_of(cols, calendar._native, SessionTemplate.of(template)._native,
                                     times.tz, times.unit)


def bars(ticks: Any, *, freq: str, calendar: Optional[Calendar] = None,
         template: Optional[Union[SessionTemplate, str]] = None, sessions: Any = None,
         trade_date: Any = None, first_date: Any = None, resume_date: Any = None,
         tz: Optional[str] = None, timestamp_unit: str = "s",
         columns: Optional[Mapping[str, str]] = None, fill: bool = False,
         output: str = "arrow", summary: bool = False, strict: bool = False,
         label: str = "start"):
    """Ticks of one instrument to the bars of every trading day.

    With a `calendar` or `template` the ticks may span any number of days: the
    library's whole-history call finds each tick's trading day and slot in one
    pass (sorting first only when the input is out of order) and folds each
    slot's ticks as ``MergeSecK`` does; ticks in breaks, outside the sessions or
    on non-trading days are left out and counted in the summary. With
    `sessions` and `trade_date` instead, the ticks are one trading day whose
    sessions are dated as ``kutil bars --trade-date ... --first-date ...`` dates
    them, and the bars are exactly those ``kutil bars`` writes (a tick in a
    break goes to the next slot).

    The time of a tick (docs/PYTHON.md):

    ==========================================  ==========================  ===============
    the input                                   is read as                  ``tz``
    ==========================================  ==========================  ===============
    calendarDate, time: yyyymmdd and hhmmss     exchange wall-clock time    not needed
    integers of any dtype, or Arrow date32/64
    and time32/64
    timestamp without a zone: numpy             exchange wall-clock time    not needed; with
    datetime64, pandas datetime64[ns|us|ms|s],  (never UTC)                 it, still
    a DatetimeIndex, Polars Datetime, Arrow                                 wall-clock time
    timestamp
    timestamp with a zone (the same kinds)      an instant, shown in tz     default: the
                                                                            column's zone
    epoch integers in `timestamp_unit`          an instant                  required
    ISO 8601 text                               without zone offsets as a   as for those
                                                naive timestamp, with them
                                                as an aware one (UTC)
    ==========================================  ==========================  ===============

    Epoch values that `timestamp_unit` places wholly before 1971 or after 2200
    while another unit places them in between are refused, naming that unit.
    A call whose ticks all are left out raises; one that leaves most of them
    out warns (:class:`LeftOutWarning`) with the counts, unless `summary` is
    asked for, which gives the counts to the caller.

    Parameters
    ----------
    ticks : table
        A dict of numpy arrays, pandas or polars DataFrame, pyarrow Table or
        RecordBatch, or an object with ``__arrow_c_stream__``. Columns by name,
        any case: calendarDate, time, price, volume and optionally tradeDate; or
        timestamp in place of calendarDate and time (or a pandas DatetimeIndex).
        Prices and volumes of any numeric dtype (integers, float32, decimal,
        nullable without nulls) are cast to float64 once.
    freq : str
        ``"1s"``, ``"5s"``, ..., ``"1m"``, ``"5m"``, ..., ``"240m"``, or ``"day"`` for
        one bar per trading day.
    calendar : Calendar, optional
        The exchange's trading days (default with a template: weekends off).
    template : SessionTemplate or str, optional
        The product's sessions (with a calendar: `sessions` text serves too).
    sessions, trade_date, first_date, resume_date
        One trading day, as for :func:`sessions`.
    tz : str, optional
        The exchange's IANA zone (default: the zone of an aware timestamp column).
    timestamp_unit : {"s", "ms", "us", "ns"}
        The unit of epoch integers (default ``"s"``, as ``kutil --timestamp-unit``).
    columns : dict, optional
        Maps the column names above to the input's, e.g. ``{"price": "LastPrice"}``.
    fill : bool
        Whole histories: a slot without ticks gives a bar at the close before it
        (volume 0, flags 0), from the first bar on.
    output : {"arrow", "pandas", "polars", "numpy", "same"}
    summary : bool
        Also return a :class:`BarsSummary` (and raise or warn for left-out
        ticks only with `strict`).
    strict : bool
        Raise ValueError when any tick is left out, as ``kutil bars --strict``.
    label : {"start"}
        The time the bars are stamped with: their slot's start.

    Returns
    -------
    table or (table, BarsSummary)
        Columns tradeDate, calendarDate, time (uint32), open, high, low, close,
        volume (float64), flags, firstSeq, lastSeq (int32); each bar stamped with
        its slot's start; except for numpy output, then timestamp, the same
        time as a datetime: tz-aware in the exchange's zone when `tz` or the
        input's zone gives one, naive wall-clock otherwise
        (``datetime64[ns, tz]`` for pandas, ``Datetime`` for Polars,
        ``timestamp`` for Arrow), and, when the input gave instants,
        timestamp_utc.

    Examples
    --------
    >>> ticks = {"calendarDate": [20240314] * 3, "time": [90000, 90030, 90100],
    ...          "price": [10.0, 10.5, 10.25], "volume": [1.0, 2.0, 3.0]}
    >>> vokutil.bars(ticks, freq="1m", template="09:00-10:15",
    ...              output="numpy")["close"]
    array([10.5 , 10.25])
    """
    cv.check_output(output)
    cols, times = _tick_columns(ticks, columns, tz, timestamp_unit)
    if template is not None and sessions is not None:
        raise ValueError("sessions: give the sessions once, as the template")
    if calendar is not None or template is not None:
        if trade_date is not None or first_date is not None or resume_date is not None:
            raise ValueError("trade_date, first_date, resume_date: a calendar dates every "
                             "trading day itself; give either a calendar or template, or one day's "
                             "sessions and trade_date")
        native_calendar = (calendar or Calendar())._native
        with _guard.held(cols.values()):
            table, counts = _core.history_bars(cols, native_calendar,
                                               _template_of(template, sessions)._native, freq,
                                               bool(fill), times.tz, times.unit)
        hint = "calendar=, template=" + (" and tz=" if "timestamp" in cols else "")
    else:
        if sessions is None or trade_date is None:
            raise ValueError("give a calendar or template, or one day's sessions and trade_date")
        if fill:
            raise ValueError("fill: fill bars need a calendar or template")
        if "timestamp" in cols:
            raise ValueError("timestamp: a timestamp column needs a calendar or template")
        day = (cv.date_text(trade_date), cv.date_text(first_date), cv.date_text(resume_date),
               cv.codes_of(sessions))
        with _guard.held(cols.values()):
            table, counts = _core.day_bars(cols, freq, *day)
        hint = "sessions=, trade_date= and first_date="
    if strict or not summary:  # a caller given the summary judges the counts itself
        _guard.check_summary(counts, strict, hint)
    result = cv.result(_time.bar_times(table, times, _output_kind(output, ticks), label), output,
                       ticks)
    if summary:
        return result, BarsSummary(**counts)
    return result
