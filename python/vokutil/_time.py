"""The moment of every tick, from each kind of time column, and the time of every bar.

The rules (the table of docs/PYTHON.md and of the docstring of ``bars``):

- local date and time columns (yyyymmdd and hhmmss integers of any width, or
  Arrow ``date32``/``date64`` and ``time32``/``time64``) are exchange wall-clock
  time;
- a naive timestamp (numpy ``datetime64``, pandas, Polars or Arrow without a
  zone) is exchange wall-clock time too, with or without ``tz``: it is never
  read as UTC;
- an aware timestamp is an instant, shown in ``tz``, or without ``tz`` in the
  column's own zone;
- epoch integers are instants in ``timestamp_unit`` and need ``tz``;
- ISO 8601 text is a naive timestamp without zone offsets, an aware one
  (in UTC) with them.

Wall-clock timestamps reach the library as instants of the zone UTC, whose
local time is the wall-clock time itself, so every timestamp goes through the
library's one conversion.
"""

from __future__ import annotations

import dataclasses
from typing import Any, Dict, Optional, Tuple

import numpy as np

from . import _convert as cv

UNITS = ("s", "ms", "us", "ns")
PER_SECOND = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}
SECONDS_PER_DAY = 86400
_NAT = np.iinfo(np.int64).min  # numpy's and pandas' NaT as int64
_NAIVE_ZONE = "UTC"


@dataclasses.dataclass
class TickTimes:
    """The time columns the library reads and how to read them."""

    columns: Dict[str, np.ndarray]
    tz: Optional[str]  # the zone the library converts timestamps to
    unit: str
    zone: Optional[str]  # the exchange's zone of the bars, when known
    instants: bool  # the input gave instants, so the bars have a UTC time too


# --- the day number, one routine each way (Hinnant's days_from_civil) -------


def days_from_civil(yyyymmdd: np.ndarray) -> np.ndarray:
    """Days since 1970-01-01 of yyyymmdd dates, as int64."""
    d = np.asarray(yyyymmdd, np.int64)
    y, m, day = d // 10000, d // 100 % 100, d % 100
    y = y - (m <= 2)
    era = np.floor_divide(y, 400)
    yoe = y - era * 400                                   # [0, 399]
    doy = (153 * (m + np.where(m > 2, -3, 9)) + 2) // 5 + day - 1  # [0, 365]
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy         # [0, 146096]
    return era * 146097 + doe - 719468


def civil_from_days(days: np.ndarray) -> np.ndarray:
    """yyyymmdd of days since 1970-01-01, as int64."""
    z = np.asarray(days, np.int64) + 719468
    era = np.floor_divide(z, 146097)
    doe = z - era * 146097                                # [0, 146096]
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365  # [0, 399]
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)       # [0, 365]
    mp = (5 * doy + 2) // 153                             # [0, 11]
    day = doy - (153 * mp + 2) // 5 + 1
    month = mp + np.where(mp < 10, 3, -9)
    year = yoe + era * 400 + (month <= 2)
    return year * 10000 + month * 100 + day


# --- columns in ---------------------------------------------------------------


def _first_row(mask: np.ndarray) -> int:
    return int(np.flatnonzero(mask)[0])


def _arrow_of(values: Any):
    """A pandas, Polars or Arrow column as one Arrow array; None for anything else."""
    import pyarrow as pa

    module = type(values).__module__.split(".")[0]
    if module == "pyarrow":
        if isinstance(values, pa.ChunkedArray):
            return values.combine_chunks() if values.num_chunks != 1 else values.chunk(0)
        return values
    if module == "polars":
        return values.to_arrow()
    if module == "pandas" and (getattr(values.dtype, "kind", "") == "M"
                               or type(values.dtype).__name__ == "ArrowDtype"):
        return pa.Array.from_pandas(values)
    return None


def _text_stamps(name: str, values: Any, arrow):
    """ISO 8601 text as an Arrow timestamp: naive without zone offsets, in UTC
    with them; None when `values` is no text."""
    import pyarrow as pa

    if arrow is None:
        if type(values).__module__.split(".")[0] == "pandas":
            if values.dtype.kind != "O" and str(values.dtype) not in ("str", "string"):
                return None
            arrow = pa.Array.from_pandas(values)
        else:
            array = np.asarray(values) if not isinstance(values, np.ndarray) else values
            if array.dtype.kind not in "USO" or array.ndim != 1 or array.size == 0:
                return None
            if array.dtype.kind == "O" and not isinstance(array[0], str):
                return None
            arrow = pa.array(array)
    if not (pa.types.is_string(arrow.type) or pa.types.is_large_string(arrow.type)):
        return None
    _check_nulls(name, arrow)
    try:
        return arrow.cast(pa.timestamp("ns"))
    except pa.ArrowInvalid:
        try:
            return arrow.cast(pa.timestamp("ns", "UTC"))
        except pa.ArrowInvalid as e:
            raise ValueError(f"column {name}: holds text that is no ISO 8601 time stamp, all "
                             f"with a zone offset or all without ({e})") from None


def _check_nulls(name: str, array) -> None:
    if array.null_count:
        import pyarrow.compute as pc

        row = pc.index(array.is_null(), True).as_py()
        raise ValueError(f"column {name}: holds {array.null_count} nulls (the first on row {row}); "
                         "it takes none")


def _numpy_stamps(name: str, array: np.ndarray) -> Tuple[np.ndarray, str]:
    """numpy datetime64 as int64 of s, ms, us or ns: exact, or refused naming the unit."""
    # NaT is the least int64: one pass finds whether there is any, without a mask.
    if array.size and array.view(np.int64).min() == _NAT:
        nat = np.isnat(array)
        raise ValueError(f"column {name}: holds {int(nat.sum())} NaT (the first on row "
                         f"{_first_row(nat)}); it takes none")
    unit, count = np.datetime_data(array.dtype)
    if unit in UNITS and count == 1:
        return array.view(np.int64), unit
    if unit in ("ps", "fs", "as"):
        raise ValueError(f"column {name}: holds datetime64[{unit}], finer than ns; give s, ms, us "
                         "or ns")
    # Coarser units (days, hours, ...) in whole seconds, refused where that overflows.
    seconds = array.astype("datetime64[s]")
    if not np.array_equal(seconds.astype(array.dtype), array) or np.isnat(seconds).any():
        raise ValueError(f"column {name}: holds datetime64[{count if count != 1 else ''}{unit}] "
                         "values that are no time stamp in seconds")
    return seconds.view(np.int64), "s"


def _naive_pandas_stamps(values: Any) -> Optional[Tuple[np.ndarray, str]]:
    """The int64 values and unit of a naive pandas datetime64 column without
    NaT, as a view of its own; None for anything else (NaT is refused on the
    Arrow path, which counts and places it)."""
    if type(values).__module__.split(".")[0] != "pandas" or not isinstance(values.dtype, np.dtype) \
            or values.dtype.kind != "M":
        return None
    unit, count = np.datetime_data(values.dtype)
    if unit not in UNITS or count != 1:
        return None
    stamps = np.asarray(values.array.asi8)
    if stamps.size == 0 or stamps.min() == _NAT:
        return None
    return stamps, unit


def _timestamp(name: str, values: Any, tz: Optional[str], unit: str, naive=None) -> TickTimes:
    """A timestamp column or epoch integers (`naive`: the values of a naive
    pandas column, as _naive_pandas_stamps found them already)."""
    import pyarrow as pa

    naive = _naive_pandas_stamps(values) if naive is None else naive
    if naive is not None:  # wall-clock time, whatever tz says
        return TickTimes({"timestamp": np.ascontiguousarray(naive[0])}, _NAIVE_ZONE, naive[1], tz, False)
    arrow = _arrow_of(values)
    parsed = _text_stamps(name, values, arrow)
    arrow = arrow if parsed is None else parsed
    if arrow is not None and pa.types.is_timestamp(arrow.type):
        _check_nulls(name, arrow)
        stamps = arrow.cast(pa.int64()).to_numpy(zero_copy_only=False)
        unit, zone = arrow.type.unit, arrow.type.tz
    else:
        array = cv.to_numpy(name, values)
        if array.dtype.kind == "M":
            (stamps, unit), zone = _numpy_stamps(name, array), None
        else:
            if unit not in UNITS:
                raise ValueError(f"timestamp_unit: {unit!r} is not s, ms, us or ns")
            stamps = cv.as_dtype(name, array, np.int64)
            check_unit(name, stamps, unit)
            if tz is None:
                raise ValueError("tz: give the exchange's time zone for epoch integers in column "
                                 f"{name} (they are instants; a datetime column without a zone "
                                 "is read as wall-clock time)")
            return TickTimes({"timestamp": stamps}, tz, unit, tz, True)
    stamps = np.ascontiguousarray(stamps, np.int64)
    if zone is None:  # naive: wall-clock time, whatever tz says
        return TickTimes({"timestamp": stamps}, _NAIVE_ZONE, unit, tz, False)
    zone = tz or zone
    return TickTimes({"timestamp": stamps}, zone, unit, zone, True)


def check_unit(name: str, stamps: np.ndarray, unit: str) -> None:
    """Refuses epoch values that `unit` places wholly outside 1971..2200 when
    another unit places them all there (the library's rule, as kutil's)."""
    from . import _core

    fits = _core.find_stamp_unit(np.ascontiguousarray(stamps, np.int64), PER_SECOND[unit])
    if fits:
        other = next(u for u in UNITS if PER_SECOND[u] == fits)
        shown = np.datetime64(int(stamps.min()) // PER_SECOND[unit], "s")
        raise ValueError(f"column {name}: epoch values read in {unit} fall outside 1971 to 2200 "
                         f"(the first at {shown}); they are plausible in {other}: give "
                         f"timestamp_unit={other!r}")


def _local_date(name: str, values: Any) -> np.ndarray:
    """yyyymmdd as uint32 from integers of any width or an Arrow date."""
    import pyarrow as pa

    arrow = _arrow_of(values)
    if arrow is not None and (pa.types.is_date32(arrow.type) or pa.types.is_date64(arrow.type)):
        _check_nulls(name, arrow)
        days = arrow.cast(pa.date32()).cast(pa.int32()).to_numpy(zero_copy_only=False)
        return civil_from_days(days).astype(np.uint32)
    array = cv.to_numpy(name, values)
    if array.dtype.kind == "M":  # numpy dates: the day of each value
        _numpy_stamps(name, array)
        return civil_from_days(array.astype("datetime64[D]").view(np.int64)).astype(np.uint32)
    return cv.integers(name, array, np.uint32)


def _local_time(name: str, values: Any) -> np.ndarray:
    """hhmmss as uint32 from integers of any width or an Arrow time (to the second)."""
    import pyarrow as pa

    arrow = _arrow_of(values)
    if arrow is not None and pa.types.is_time(arrow.type):
        _check_nulls(name, arrow)
        raw = arrow.cast(pa.int64() if pa.types.is_time64(arrow.type) else pa.int32())
        s = raw.to_numpy(zero_copy_only=False).astype(np.int64) // PER_SECOND[arrow.type.unit]
        return (s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60).astype(np.uint32)
    return cv.integers(name, cv.to_numpy(name, values), np.uint32)


def tick_times(raw: Dict[str, Any], ticks: Any, mapping, tz: Optional[str], unit: str) -> TickTimes:
    """The time of every tick from local date and time columns, a timestamp
    column, or a pandas DatetimeIndex."""
    date = cv.find(raw, "calendarDate", mapping, required=False)
    time = cv.find(raw, "time", mapping, required=False)
    stamp = cv.find(raw, "timestamp", mapping, required=False)
    if date is not None and time is not None and stamp is None:
        local = {"calendarDate": _local_date("calendarDate", raw[date]),
                 "time": _local_time("time", raw[time])}
        times = TickTimes(local, None, unit, tz, False)
    elif stamp is not None:
        times = _timestamp("timestamp", raw[stamp], tz, unit)
    elif cv.kind_of(ticks) == "pandas" and getattr(ticks.index.dtype, "kind", "") == "M":
        import pandas as pd

        # A naive index's own values are read in place (pandas before 3
        # copies an index into a Series, even with copy=False).
        naive = _naive_pandas_stamps(ticks.index)
        index = ticks.index if naive is not None else pd.Series(ticks.index, copy=False)
        times = _timestamp("index", index, tz, unit, naive)
    else:
        raise ValueError("missing columns calendarDate and time, or timestamp (or a "
                         f"DatetimeIndex); the input holds {', '.join(map(str, raw))} (give "
                         "columns={...} to map other names)")
    if tz is not None and times.tz != tz:
        _check_zone(tz)  # the library does not read it, the output does
    return times


def _check_zone(tz: str) -> None:
    import zoneinfo

    try:
        zoneinfo.ZoneInfo(tz)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        raise ValueError(f"tz: {tz!r} is not a known IANA time zone") from None


# --- times out ------------------------------------------------------------------

LABELS = ("start", "end")


def check_label(label: str) -> None:
    if label not in LABELS:
        raise ValueError(f"label: {label!r} is not one of {', '.join(LABELS)}")


def bar_times(table: Dict[str, np.ndarray], times: TickTimes, output: str,
              label: str = "start") -> Dict[str, Any]:
    """`table` with the bar's time as `timestamp` (and `timestamp_utc` for
    instants) as Arrow timestamps: tz-aware in the exchange's zone when it is
    known, else naive wall-clock. The numpy output stays the library's
    columns alone: its callers run it from many threads at once, where the
    passes over the bars would contend for the GIL. The bars are stamped with
    the time `label` names."""
    import pyarrow as pa

    check_label(label)
    if output == "numpy":
        return table
    # The bar's stamp columns hold its wall-clock time (its start or end), so the
    # timestamp follows whatever the stamp holds.
    nanoseconds = wall_nanoseconds(table["calendarDate"], table["time"])
    out = dict(table)
    if times.zone is None:
        out["timestamp"] = pa.array(nanoseconds, pa.timestamp("ns"))
        return out
    out["timestamp"] = _aware(nanoseconds, times.zone)
    if times.instants:
        out["timestamp_utc"] = out["timestamp"].cast(pa.timestamp("ns", "UTC"))
    return out


def _aware(nanoseconds: np.ndarray, zone: str):
    """Wall-clock times in `zone` as instants: a repeated time the earlier one,
    a skipped time the instant of the change."""
    import pyarrow as pa
    import pyarrow.compute as pc

    return pc.assume_timezone(pa.array(nanoseconds, pa.timestamp("ns")), timezone=zone,
                              ambiguous="earliest", nonexistent="latest")


# Seconds into the day of hhmm, 0000 .. 2400.
_HHMM_SECONDS = np.arange(2401, dtype=np.int64) // 100 * 3600 + np.arange(2401) % 100 * 60


def wall_nanoseconds(dates: np.ndarray, times: np.ndarray) -> np.ndarray:
    """Nanoseconds since 1970-01-01 00:00 of yyyymmdd dates and hhmmss times,
    as int64. Bars come in runs of one date, so each run's day number is found
    once."""
    dates, times = np.asarray(dates), np.asarray(times, np.uint32)
    if dates.size == 0:
        return np.zeros(0, np.int64)
    hhmm, ss = np.divmod(times, np.uint32(100))
    seconds = _HHMM_SECONDS.take(hhmm, mode="clip")
    seconds += ss
    starts = np.flatnonzero(np.concatenate(([True], dates[1:] != dates[:-1])))
    runs = np.diff(np.append(starts, dates.size))
    seconds += np.repeat(days_from_civil(dates[starts]) * SECONDS_PER_DAY, runs)
    seconds *= PER_SECOND["ns"]
    return seconds
