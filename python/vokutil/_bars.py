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
from ._day import Date

def _date(value: Any, what: str) -> int:
    text = cv.date_text(value).replace("-", "")
    if not text.isdigit() or len(text) != 8:
        raise ValueError(f"{what}: {value!r} is not a date yyyymmdd")
    return int(text)


Calendar = _core.Calendar
SessionTemplate = _core.SessionTemplate


_WEEKDAY_BITS = ("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat")


def _calendar_of_state(state) -> Calendar:
    """The calendar of the state that vokutil 1.2 pickled a Calendar as:
    (weekday bits, holidays, overrides as (date, kind, close hhmmss, template
    text)), so that its pickles still load."""
    bits, holidays, overrides = state
    early, no_night, special = {}, [], {}
    for date, kind, close, text in overrides:
        if kind == 1:
            early[date] = close
        elif kind == 2:
            no_night.append(date)
        elif kind == 3:
            special[date] = text
        else:
            raise ValueError(f"override kind {kind} is unknown")
    return Calendar(weekend=[name for i, name in enumerate(_WEEKDAY_BITS) if bits >> i & 1],
                    holidays=holidays, early_closes=early, no_night=no_night,
                    special_sessions=special)


Calendar._of_state = staticmethod(_calendar_of_state)


def _checked_calendar(calendar: Any) -> Calendar:
    """`calendar` when it is a Calendar; TypeError saying what to pass else."""
    if calendar is None:
        return Calendar()
    if isinstance(calendar, Calendar):
        return calendar
    if isinstance(calendar, (str, os.PathLike)):
        raise TypeError(f"calendar: pass a Calendar, e.g. Calendar.from_file({calendar!r}), "
                        "not a path")
    raise TypeError(f"calendar: pass a Calendar, not {type(calendar).__name__}")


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


# The fewest ticks from which the whole-history call is run on every core by
# default: below, one thread is as fast or faster (docs/PERFORMANCE.md).
THREADS_FROM_TICKS = 2_000_000


def _default_threads(rows: int) -> int:
    """Every core this process may run on for a history of THREADS_FROM_TICKS
    ticks or more, else one."""
    if rows < THREADS_FROM_TICKS:
        return 1
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # no affinity on this platform
        return max(1, os.cpu_count() or 1)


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
        out["tradeDate"] = cv.integers("tradeDate", cv.to_numpy("tradeDate", raw[trade]), np.uint32)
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
        if not isinstance(template, (SessionTemplate, str)):
            raise TypeError("template: pass a SessionTemplate or its text, not "
                            f"{type(template).__name__}")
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
        return _core.trading_days_of(cols, _checked_calendar(calendar),
                                     _template_of(template, None), times.tz, times.unit)


# The fields of time bars, by their names in the output, as the library's bits.
_FIELDS = {"turnover": 0x1, "vwap": 0x2, "trades": 0x4, "ticks": 0x8, "buyVolume": 0x10,
           "sellVolume": 0x20, "firstTime": 0x40, "lastTime": 0x80, "openInterest": 0x400}
_INFO_ONLY_FIELDS = ("imbalance", "threshold")


def _multiplier(value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)) \
            or not np.isfinite(value) or value <= 0:
        raise ValueError(f"multiplier: {value!r} is not a finite number above 0")
    return float(value)


def _optional_tick_columns(ticks: Any, columns: Optional[Mapping[str, str]], cols: dict) -> None:
    """Adds the ticks' side (+1 buyer-, -1 seller-initiated, 0 unknown) and
    openInterest columns to `cols`, where the ticks have them."""
    raw = cv.raw_columns(ticks)
    side = cv.find(raw, "side", columns, required=False)
    if side is not None:
        values = cv.to_numpy("side", raw[side])
        if values.dtype.kind not in "iuf" or not np.all(np.isin(values, (-1, 0, 1))):
            raise ValueError("side: values are -1, 0 or 1 (buyer-, seller-initiated or unknown)")
        cols["side"] = np.ascontiguousarray(values, dtype=np.int8)
    open_interest = cv.find(raw, "openInterest", columns, required=False)
    if open_interest is not None:
        values = cv.to_numpy("openInterest", raw[open_interest])
        if values.dtype.kind not in "iuf":
            raise ValueError("openInterest: values are numbers")
        cols["openInterest"] = np.ascontiguousarray(values, dtype=np.float64)


def _field_bits(fields: Any, ticks: Any, columns: Optional[Mapping[str, str]], cols: dict) -> int:
    """The library's bits of the field names, with the columns they read added
    to `cols`."""
    _optional_tick_columns(ticks, columns, cols)
    bits = _field_names_bits(fields, "openInterest" in cols)
    if bits & _FIELDS["openInterest"] and "openInterest" not in cols:
        raise ValueError("fields: openInterest needs an openInterest column in the ticks")
    if not bits & (_FIELDS["buyVolume"] | _FIELDS["sellVolume"]):
        cols.pop("side", None)
    return bits


_CUMULATIVE = ("turnover",)


def _cumulative_columns(cumulative: Any, fields: Any, ticks: Any, columns: Optional[Mapping[str, str]],
                        cols: dict) -> None:
    """Adds the cumulative columns that `cumulative` names to `cols` (as
    cumulativeTurnover)."""
    if isinstance(cumulative, str) or not isinstance(cumulative, Iterable):
        raise ValueError(f"cumulative: {cumulative!r} is not a list of column names")
    names = list(cumulative)
    if not names:
        return
    if fields is None:
        raise ValueError("cumulative: a cumulative turnover goes with fields=")
    for name in names:
        if name not in _CUMULATIVE:
            raise ValueError(f"cumulative: {name!r} is not a column taken as a cumulative figure; "
                             "it takes " + ", ".join(_CUMULATIVE))
    raw = cv.raw_columns(ticks)
    found = cv.find(raw, "turnover", columns, required=False)
    if found is None:
        raise ValueError("cumulative: 'turnover' needs a turnover column in the ticks "
                         "(columns= maps another name)")
    values = cv.to_numpy("turnover", raw[found])
    if values.dtype.kind not in "iuf":
        raise ValueError("turnover: values are numbers")
    values = np.ascontiguousarray(values, dtype=np.float64)
    bad = np.flatnonzero(~np.isfinite(values))
    if bad.size:
        raise ValueError(f"row {int(bad[0])}: turnover: not a finite number")
    cols["cumulativeTurnover"] = values


def _field_names_bits(fields: Any, open_interest: bool) -> int:
    """The library's bits of the field names; ``["all"]`` takes openInterest
    only with `open_interest` (an openInterest column)."""
    if isinstance(fields, str) or not isinstance(fields, Iterable):
        raise ValueError(f"fields: {fields!r} is not a list of field names")
    names = list(fields)
    if names == ["all"]:
        names = [n for n in _FIELDS if n != "openInterest" or open_interest]
    bits = 0
    for name in names:
        if name in _INFO_ONLY_FIELDS:
            raise ValueError(f"fields: {name!r} is a field of information bars (vokutil.info_bars)")
        if name not in _FIELDS:
            raise ValueError(f"fields: {name!r} is not a field of time bars; they are "
                             + ", ".join(_FIELDS))
        bits |= _FIELDS[name]
    return bits


def bars(ticks: Any, *, freq: Any, calendar: Optional[Calendar] = None,
         template: Optional[Union[SessionTemplate, str]] = None, sessions: Any = None,
         trade_date: Optional[Date] = None, first_date: Optional[Date] = None,
         resume_date: Optional[Date] = None,
         tz: Optional[str] = None, timestamp_unit: str = "s",
         columns: Optional[Mapping[str, str]] = None, fill: bool = False,
         output: str = "arrow", summary: bool = False, strict: bool = False,
         breaks: Optional[str] = None, session_end: Optional[str] = None, label: str = "start",
         fields: Optional[Sequence[str]] = None, multiplier: float = 1.0,
         cumulative: Sequence[str] = (), threads: Optional[int] = None):
    """Ticks of one instrument to the bars of every trading day.

    With a `calendar` or `template` the ticks may span any number of days: the
    library's whole-history call finds each tick's trading day and slot in one
    pass (sorting first only when the input is out of order) and folds each
    slot's ticks as ``MergeSecK`` does; ticks outside the sessions or on
    non-trading days are left out and counted in the summary. With `sessions`
    and `trade_date` instead, the ticks are one trading day, in time order,
    whose sessions are dated as ``kutil bars --trade-date ... --first-date ...``
    dates them. Both forms make their bars by the same library walk under the
    boundary rules `breaks`, `session_end` and `label`, and give the same bars
    for the same rules; only the defaults differ: the whole-history rules
    (a tick in a break left out, one at a session's end in its last slot) with
    a calendar or template, ``kutil bars``' one-day rules (both to the next
    slot) for one day's sessions.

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
    freq : str, datetime.timedelta or numpy.timedelta64
        ``"1s"``, ``"5s"``, ..., ``"1m"``, ``"5m"``, ..., ``"240m"``, or ``"day"`` for
        one bar per trading day; or any whole number of seconds up to a day, as a
        pandas or Polars duration (``"1min"``, ``"90s"``, ``"7m"``, ``"1h30m"``) or a
        timedelta. A length of the list above gives those bars (``"1min"`` is
        ``"1m"``, ``"1d"`` is ``"day"``); any other is cut on the same grid: slots
        from each session's start, the last slot of a session ending at its end.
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
    breaks : {"left-out", "next-slot"}, optional
        Where a tick in a break between two slots goes: left out and counted
        under outside_sessions, or into the slot after the break. Default
        "left-out" with a calendar or template, "next-slot" for one day's
        sessions (as ``kutil bars``).
    session_end : {"last-slot", "next-slot"}, optional
        Where a tick exactly at a session's end goes: into that session's last
        slot, or into the next session's first slot (left out at the day's
        end). Default "last-slot" with a calendar or template, "next-slot" for
        one day's sessions. Both forms give the same bars for the same options.
    label : {"start", "end"}
        The time the bars are stamped with: their slot's start (a day bar: its
        first session's start) or end (a day bar: its last session's end).
    fields : list of str, optional
        Whole histories: columns computed beside the bars in the same pass, by
        the names and definitions of :func:`info_bars`: ``"turnover"`` (sum of
        price * volume * `multiplier`), ``"vwap"`` (NaN without volume),
        ``"trades"`` (ticks with volume above 0), ``"ticks"``, ``"buyVolume"``
        and ``"sellVolume"`` (by the ticks' side column where given and not 0,
        else the tick rule over the trading day's trades), ``"firstTime"`` and
        ``"lastTime"`` (the timestamp, or the local yyyymmddhhmmss, of the
        bar's first and last tick), ``"openInterest"`` (that of the bar's last
        tick; needs an openInterest column). A fill bar has turnover, trades,
        ticks and both volumes 0, vwap NaN, firstTime and lastTime 0 and the
        open interest of the bar before it. ``["all"]`` asks for every one
        (openInterest where the ticks have it).
    multiplier : float
        Money per price point and unit of volume, for turnover and vwap.
    cumulative : list of str
        With `fields`: ``["turnover"]`` takes the ticks' ``turnover`` column
        (``columns=`` maps another name) as the trading day's cumulative
        turnover, as vendors' tick files carry it: a bar's turnover is then
        the increment of that figure from the last tick of the bar before it
        on the same trading day (0 before the day's first bar), money already
        (the multiplier does not scale it; vwap divides it by volume *
        multiplier). Ticks left out (in a break, say) pass their turnover to
        the next bar of their day.
    threads : int, optional
        With a calendar or template, up to this many threads walk the history,
        cut at trading-day boundaries, for the same bars and summary bit for
        bit, and turn its time stamps into local times as they go; 0: one a
        core. Default: every core this process may run on
        (``os.sched_getaffinity``) for a history of 2,000,000 ticks or more,
        where more threads pay, and one below. A history under 131072 ticks
        stays on one thread, and so do one day's sessions and bars with
        `fields`. The threads are started and joined within the call, which
        holds no GIL while it walks.

    Returns
    -------
    table or (table, BarsSummary)
        Columns tradeDate, calendarDate, time (uint32), open, high, low, close,
        volume (float64), flags, firstSeq, lastSeq (int32); each bar stamped with
        its slot's start (a day bar, of ``freq="day"``: its first session's
        start, the row ``kutil bars --day`` writes); except for numpy output, then timestamp, the same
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
    freq = cv.freq_text(freq)
    _time.check_label(label)
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or threads < 0):
        raise ValueError(f"threads: {threads!r} is not a count of threads 0 or above (0: one a core)")
    cols, times = _tick_columns(ticks, columns, tz, timestamp_unit)
    if threads is None:
        threads = _default_threads(len(cols["price"]))
    if template is not None and sessions is not None:
        raise ValueError("sessions: give the sessions once, as the template")
    if calendar is not None or template is not None:
        if trade_date is not None or first_date is not None or resume_date is not None:
            raise ValueError("trade_date, first_date, resume_date: a calendar dates every "
                             "trading day itself; give either a calendar or template, or one day's "
                             "sessions and trade_date")
        native_calendar = _checked_calendar(calendar)
        native_template = _template_of(template, sessions)
        bits = 0
        if fields is not None:
            bits = _field_bits(fields, ticks, columns, cols)
            multiplier = _multiplier(multiplier)
        _cumulative_columns(cumulative, fields, ticks, columns, cols)
        with _guard.held(cols.values()):
            table, counts = _core.history_bars(
                cols, native_calendar, native_template, freq, bool(fill), times.tz, times.unit,
                breaks or "left-out", session_end or "last-slot", label, bits, multiplier, threads)
        if "vwap" in table:
            table["vwap"] = np.where(table["volume"] > 0, table["vwap"], np.nan)
        hint = "calendar=, template=" + (" and tz=" if "timestamp" in cols else "")
    else:
        if sessions is None or trade_date is None:
            raise ValueError("give a calendar or template, or one day's sessions and trade_date")
        if fields is not None:
            raise ValueError("fields: bar fields need a calendar or template")
        if cumulative:
            raise ValueError("cumulative: a cumulative turnover goes with fields=, which need a calendar or template")
        if fill:
            raise ValueError("fill: fill bars need a calendar or template")
        if "timestamp" in cols:
            raise ValueError("timestamp: a timestamp column needs a calendar or template")
        day = (cv.date_text(trade_date), cv.date_text(first_date), cv.date_text(resume_date),
               cv.codes_of(sessions))
        with _guard.held(cols.values()):
            table, counts = _core.day_bars(cols, freq, *day, breaks or "next-slot",
                                           session_end or "next-slot", label)
        hint = "sessions=, trade_date= and first_date="
    if strict or not summary:  # a caller given the summary judges the counts itself
        _guard.check_summary(counts, strict, hint)
    result = cv.result(_time.bar_times(table, times, _output_kind(output, ticks), label), output,
                       ticks)
    if summary:
        return result, BarsSummary(**counts)
    return result
