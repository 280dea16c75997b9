"""One trading day's tools: sessions and slots, coarser bars, period bars,
the faked-bar filter, raw minute-tick buffers and historical blocks."""

from __future__ import annotations

import datetime
import os
from typing import Any, Mapping, Optional, Sequence, Union

import numpy as np

from . import _convert as cv
from . import _core

Sessions = Union[str, int, Sequence[Union[str, int]]]
# A date as the functions read it: yyyymmdd, its text (or yyyy-mm-dd), a
# datetime.date (a pandas Timestamp is one) or a numpy.datetime64.
Date = Union[int, str, datetime.date, np.datetime64]


def _date(value: Optional[Date]) -> str:
    """A date argument as eight digits yyyymmdd: an int before the year 1000
    keeps its leading zero (1000101 is 0100-01-01), as a date column's is."""
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool) and 0 <= value < 10**7:
        return f"{int(value):08d}"
    return cv.date_text(value)


def _day(trade_date: Date, sessions: Sessions, first_date: Optional[Date],
         resume_date: Optional[Date]) -> tuple:
    return (_date(trade_date), _date(first_date), _date(resume_date), cv.codes_of(sessions))


def sessions(trade_date: Date, sessions: Sessions, *, first_date: Optional[Date] = None,
             resume_date: Optional[Date] = None, output: str = "arrow"):
    """The dated sessions of one trading day.

    Parameters
    ----------
    trade_date : int or str
        The trading day, yyyymmdd.
    sessions : str or sequence
        Session codes (``9001015``) or ranges (``"21:00-02:30,09:00-10:15"``),
        night sessions first, as ``kutil --sessions`` takes them.
    first_date, resume_date : int or str, optional
        Calendar date of the first session and of the sessions after the night
        (default: the trading day).
    output : {"arrow", "pandas", "polars", "numpy"}
        The kind of table returned.

    Returns
    -------
    table
        Columns tradeDate, startDate, startTime, endDate, endTime (uint32).

    Examples
    --------
    >>> vokutil.sessions(20240314, "21:00-02:30,09:00-10:15", first_date=20240313,
    ...                  output="numpy")["endDate"]
    array([20240314, 20240314], dtype=uint32)
    """
    cv.check_output(output)
    return cv.result(_core.sessions(*_day(trade_date, sessions, first_date, resume_date)), output)


def slots(trade_date: Date, sessions: Sessions, *, freq: Any, first_date: Optional[Date] = None,
          resume_date: Optional[Date] = None, output: str = "arrow"):
    """The bar slots of `freq` over a day's sessions: any bar length of
    :func:`bars` but a day (``"1s"`` .. ``"240m"``, ``"90s"``, ``"7min"``, a
    timedelta), as ``kutil sessions --freq`` lists them.

    The arguments are those of :func:`sessions`; the result has the same columns,
    one row per slot, its start being the time stamp of the slot's bar.
    """
    cv.check_output(output)
    return cv.result(_core.slots(cv.freq_text(freq), *_day(trade_date, sessions, first_date, resume_date)),
                     output)


# The field columns of vokutil.bars(fields=) that coarser bars fold, as the
# library's bits.
_FIELD_BITS = {"turnover": 0x1, "vwap": 0x2, "trades": 0x4, "ticks": 0x8, "buyVolume": 0x10,
               "sellVolume": 0x20, "firstTime": 0x40, "lastTime": 0x80, "openInterest": 0x400}


def coarsen(bars: Any, *, freq: Any, trade_date: Date, sessions: Sessions,
            first_date: Optional[Date] = None, resume_date: Optional[Date] = None,
            columns: Optional[Mapping[str, str]] = None, multiplier: float = 1.0, output: str = "arrow"):
    """Second bars of one trading day merged onto the coarser slots of `freq`.

    Parameters
    ----------
    bars : table
        Columns tradeDate, calendarDate, time, open, high, low, close, volume and
        optionally flags (default 0x10, real), firstSeq and lastSeq (default -1),
        in time order.
    freq : str
        The coarser slots: any bar length of :func:`slots`.
    trade_date, sessions, first_date, resume_date
        The trading day, as for :func:`sessions`.
    columns : dict, optional
        Maps the column names above to the input's names.
    multiplier : float
        For bars with fields: the multiplier of their vwap, which the coarser
        bars recompute.
    output : {"arrow", "pandas", "polars", "numpy", "same"}

    Bars with fields (the columns of :func:`bars` with ``fields=``: turnover,
    vwap, trades, ticks, buyVolume, sellVolume, firstTime, lastTime,
    openInterest) fold those they carry: the sums summed, vwap recomputed from
    the turnover (which it needs) and the volume, firstTime of the slot's first
    bar with a tick, lastTime of its last, openInterest of its last bar; then
    `freq` may also be ``"day"`` (one slot from the day's first session start
    to its last session end) and firstSeq and lastSeq are -1.

    Returns
    -------
    table
        One bar per slot that holds bars, in the column order of :func:`bars`.
    """
    cv.check_output(output)
    day = _day(trade_date, sessions, first_date, resume_date)
    raw = cv.raw_columns(bars)
    present = {name: cv.find(raw, name, columns, required=False) for name in _FIELD_BITS}
    present = {name: found for name, found in present.items() if found is not None}
    if present:
        return cv.result(_coarsen_fields(bars, raw, present, columns, multiplier, freq, day), output, bars)
    merged = _core.coarsen(cv.sec_bars(bars, columns), cv.freq_text(freq), *day)
    return cv.result(merged, output, bars)


def _coarsen_fields(bars, raw, present, columns, multiplier, freq, day):
    """vokutil.coarsen of bars that carry the field columns `present`."""
    from . import _bars

    if "vwap" in present and "turnover" not in present:
        raise ValueError("vwap: coarser bars recompute vwap from the turnover; the bars have no turnover column")
    multiplier = _bars._multiplier(multiplier)
    cols = cv.sec_bars(bars, columns)
    bits = 0
    for name, found in present.items():
        bits |= _FIELD_BITS[name]
        if name == "vwap":
            continue  # recomputed
        values = cv.to_numpy(name, raw[found])
        if values.dtype.kind not in "iuf":
            raise ValueError(f"{name}: values are numbers")
        kind = np.int64 if name in ("trades", "ticks", "firstTime", "lastTime") else np.float64
        cols[name] = np.ascontiguousarray(values, dtype=kind)
    table = _core.coarsen_fields(cols, bits, multiplier, cv.freq_text(freq), *day)
    if "vwap" in table:
        table["vwap"] = np.where(table["volume"] > 0, table["vwap"], np.nan)
    return table


def fold(day_bars: Any, period: str, *, columns: Optional[Mapping[str, str]] = None,
         output: str = "arrow"):
    """Day bars folded into bars of `period`: ``"week"``, ``"month"``, ``"quarter"``,
    ``"halfyear"`` or ``"year"`` (weeks run Sunday to Saturday).

    Parameters
    ----------
    day_bars : table
        Columns date, open, high, low, close, volume; dates ascending, one a day.
        The day bars of :func:`bars` with ``freq="day"`` serve as they are: their
        tradeDate is the date where the input has no date column.

    Returns
    -------
    table
        One bar per period, as the library's Merge folds each day bar into the
        bar of its period, in the columns of the input.

    Examples
    --------
    >>> vokutil.fold({"date": [20240311, 20240318], "open": [1.0, 2.0], "high": [3.0, 4.0],
    ...               "low": [0.5, 1.5], "close": [2.0, 3.0], "volume": [10.0, 20.0]},
    ...              "month", output="numpy")["volume"]
    array([30.])
    """
    cv.check_output(output)
    return cv.result(_core.fold(cv.day_bars(day_bars, columns), period), output, day_bars)


def filter_faked(bars: Any, *, min_index: int = 0, columns: Optional[Mapping[str, str]] = None,
                 output: str = "arrow"):
    """The real bars of a second-bar series (flag 0x10), the faked ones after each
    folded into it; bars opened before row `min_index` are left out unless a change
    of trading day closes them. The columns are those of :func:`coarsen`."""
    cv.check_output(output)
    return cv.result(_core.filter_faked(cv.sec_bars(bars, columns), int(min_index)), output, bars)


def _bytes(source: Any, what: str) -> np.ndarray:
    """A byte source as a uint8 column: a file mapped into memory, or a buffer read in place."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not os.path.isfile(path):
            raise ValueError(f"{what}: cannot read {path!r}: not a regular file")
        if os.path.getsize(path) == 0:
            return np.zeros(0, dtype=np.uint8)
        return np.memmap(path, dtype=np.uint8, mode="r")
    if isinstance(source, np.ndarray):
        return np.ascontiguousarray(source).view(np.uint8).reshape(-1)
    try:
        return np.frombuffer(memoryview(source).cast("B"), dtype=np.uint8)
    except TypeError:
        raise TypeError(f"{what}: expected a path or a bytes-like object, "
                        f"got {type(source).__name__}") from None


def read_buffer(source: Any, layout: int, *, trade_date: Date, sessions: Sessions,
                freq: Any = "1m", first_date: Optional[Date] = None,
                resume_date: Optional[Date] = None, start: Optional[int] = None,
                stop: Optional[int] = None, slot_offset: int = 0, price_divisor: float = 1.0,
                lot_size: float = 1.0, volume_base: float = 10000.0, zero_based: bool = False,
                fill: Optional[float] = None, filter: bool = False, min_index: int = 0,
                output: str = "arrow"):
    """Second bars from a raw minute-tick buffer, as ``kutil buffer`` makes them.

    Parameters
    ----------
    source : path or bytes-like
        The buffer: entries of layout 50 (53 bytes, integer prices) or 74 (61 bytes,
        double prices), one per slot, nothing else. A file is mapped, not read whole.
    layout : {50, 74}
    trade_date, sessions, first_date, resume_date, freq
        The trading day and the slot length of the entries (any of :func:`slots`).
    start, stop : int, optional
        The entries [start, stop) to convert (default: all); a range the buffer
        does not hold is refused before any entry is read.
    slot_offset : int
        The slot of entry 0.
    price_divisor, lot_size, volume_base : float
        Layout 50's price divisor, the factor of every volume, layout 50's volume base.
    zero_based : bool
        Sequence numbers count from 0: lower positive ones by 1.
    fill : float, optional
        Value form: an empty entry becomes a fill bar at this price (layout 74: at the
        last close once there is one); volumes come from the cumulative volume.
    filter, min_index
        Keep only the real bars (:func:`filter_faked`).

    Returns
    -------
    table
        The bars, in the column order of :func:`bars`. As ``kutil buffer`` does,
        a bar with a value that is not finite is left out, and a RuntimeWarning
        counts the bars that cannot be right (a price outside [low, high], a
        negative volume, firstSeq after lastSeq).

    Raises
    ------
    ValueError
        When most bars cannot be right: the buffer is probably of the other layout.
    """
    cv.check_output(output)
    day = _day(trade_date, sessions, first_date, resume_date)
    for name, value in (("start", start), ("stop", stop), ("slot_offset", slot_offset)):
        if value is not None and int(value) < 0:
            raise ValueError(f"{name}: {value} is not a count (0 or more)")
    return cv.result(_core.read_buffer(
        _bytes(source, "source"), int(layout), cv.freq_text(freq),
        None if start is None else int(start), None if stop is None else int(stop),
        int(slot_offset), float(price_divisor), float(lot_size), float(volume_base),
        bool(zero_based), None if fill is None else float(fill), bool(filter), int(min_index),
        *day), output)


def read_hist(header: Any, data: Any, *, kind: str = "day", start: int = 0,
              dp_factor: Optional[float] = None, lot_size: Optional[float] = None,
              output: str = "arrow"):
    """Day or second bars of a historical block whose bytes the caller holds.

    Parameters
    ----------
    header : bytes-like
        The block's header (record count at byte 61, record size at byte 65).
    data : bytes-like
        The packed records; record i of the block begins at (start + i) * size.
    kind : {"day", "second"}
    start : int
        Index of the block's first record within `data`.
    dp_factor, lot_size : float
        Exactly one: prices multiplied by `dp_factor`, or volumes by `lot_size`.

    Returns
    -------
    table
        Day bars (date, open, high, low, close, volume) or second bars in the
        column order of :func:`bars`. A header naming records that `data` does not
        hold is refused.
    """
    cv.check_output(output)
    return cv.result(_core.read_hist(_bytes(header, "header"), _bytes(data, "data"), kind,
                                     int(start), dp_factor, lot_size), output)
