"""The work that runs on the workers: reading one tick file and cutting it by
trading day, and building and writing the bars of one (instrument, trading
day). Both are pure functions of their arguments and files, so a task that
is run again after a worker died gives the same result."""

from __future__ import annotations

import time
from dataclasses import dataclass, field

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

import vokutil
import vokutil.parquet

from .dataset import InputFile, partition_path, write_atomic
from .mapping import Market

# Why ticks are left out of every bar, as the bar summary counts them.
REASONS = ("outside_sessions", "non_trading_days", "trade_date_mismatch", "invalid_time")


@dataclass
class FileMeta:
    """What the client needs to know of one read file; small, so it travels
    to the client while the ticks stay on the worker."""

    file: InputFile
    ticks: int = 0
    days: tuple[int, ...] = ()
    left_out: int = 0
    reasons: dict[str, int] = field(default_factory=dict)
    error: str | None = None
    seconds: dict[str, float] = field(default_factory=dict)


@dataclass
class FileSplit:
    """The ticks of a run of consecutive date files of one instrument, cut by
    trading day; each day's pieces in file order."""

    metas: list[FileMeta]
    pieces: dict[int, list[pa.Table]]


@dataclass
class DayResult:
    instrument: str
    day: int
    ticks: int
    bars: dict[str, int]
    unsorted: int
    dropped: dict[str, int]
    seconds: dict[str, float]


def read_file(file: InputFile, columns: dict[str, str] | None) -> pa.Table:
    """The tick columns of one file. A file with neither a calendar date nor
    a timestamp column takes its calendar date from its ``date=`` partition,
    as a dataset reader would."""
    table = vokutil.parquet.read_ticks(file.path, columns=columns)
    given = {key.lower(): value.lower() for key, value in (columns or {}).items()}
    present = {name.lower() for name in table.column_names}
    if not {given.get(name, name) for name in ("calendardate", "timestamp")} & present:
        name = (columns or {}).get("calendarDate", "calendarDate")
        table = table.append_column(name, pa.array(np.full(table.num_rows, file.date, dtype=np.uint32)))
    return table


def _first_at_moment(table: pa.Table, columns) -> np.ndarray:
    """True for each tick whose time columns (all but price and volume)
    differ from the tick before it."""
    given = {key.lower(): value.lower() for key, value in (columns or {}).items()}
    values = {given.get("price", "price"), given.get("volume", "volume")}
    first = np.ones(table.num_rows, dtype=bool)
    if table.num_rows > 1:
        same = np.ones(table.num_rows - 1, dtype=bool)
        for name in table.column_names:
            if name.lower() not in values:
                column = table.column(name).to_numpy()
                same &= column[1:] == column[:-1]
        first[1:] = ~same
    return first


def _split_one(file: InputFile, market: Market, columns, timestamp_unit: str, freq: str,
               skip_days: frozenset, pieces: dict) -> FileMeta:
    meta = FileMeta(file)
    started = time.perf_counter()
    try:
        table = read_file(file, columns)
        read_done = time.perf_counter()
        # The trading day depends on a tick's time columns alone, so it is
        # asked once for each run of ticks at the same moment.
        first = _first_at_moment(table, columns)
        moments = table if first.all() else table.filter(pa.array(first))
        days = np.asarray(vokutil.trading_days_of(moments, calendar=market.calendar, template=market.template,
                                                  tz=market.tz, timestamp_unit=timestamp_unit, columns=columns))
        if moments is not table:
            days = days[np.cumsum(first) - 1]
        valid = days != vokutil.INVALID
        left_out = int(table.num_rows - np.count_nonzero(valid))
        reasons = {}
        if left_out:
            # The bar summary says why each left-out tick belongs to no day.
            _, summary = vokutil.bars(table.filter(pa.array(~valid)), freq=freq, calendar=market.calendar,
                                      template=market.template, tz=market.tz,
                                      timestamp_unit=timestamp_unit, columns=columns, summary=True)
            reasons = {reason: int(getattr(summary, reason, 0)) for reason in REASONS}
        unique = [int(day) for day in np.unique(days[valid])]
        own = {day: table.filter(pa.array(days == day)) for day in unique if day not in skip_days}
    except (OSError, ValueError, pa.ArrowException) as error:
        meta.error = f"{type(error).__name__}: {error}"
        return meta
    for day, piece in own.items():
        pieces.setdefault(day, []).append(piece)
    meta.ticks, meta.days, meta.left_out, meta.reasons = table.num_rows, tuple(unique), left_out, reasons
    meta.seconds = {"read": read_done - started, "assign": time.perf_counter() - read_done}
    return meta


def split_files(files: list[InputFile], market: Market, columns, timestamp_unit: str, freq: str,
                skip_days: frozenset = frozenset()) -> FileSplit:
    """Reads consecutive date files of one instrument and cuts their ticks
    into pieces by trading day, the trading day of every tick coming from
    the calendar. Days in ``skip_days`` (already built) are counted but not
    kept. A file that cannot be read or holds bad ticks gets a FileMeta with
    ``error`` set instead of an exception, so the run can go on without it."""
    pieces: dict[int, list[pa.Table]] = {}
    metas = [_split_one(file, market, columns, timestamp_unit, freq, skip_days, pieces) for file in files]
    return FileSplit(metas, pieces)


def meta_of(split: FileSplit) -> list[FileMeta]:
    return split.metas


def piece_of(split: FileSplit, day: int) -> list[pa.Table]:
    return split.pieces[day]


def build_days(instrument: str, market: Market, freqs: list[str], output: str, columns,
               timestamp_unit: str, sources: dict[int, list]) -> list[DayResult]:
    """Builds the bars of trading days of one instrument, each from all of
    its ticks (``sources[day]``: FileSplits and lists of pieces, in file
    order), at every frequency in ``freqs``, and writes each day and
    frequency into its partition atomically."""
    results = []
    for day, parts in sources.items():
        tables = [t for part in parts for t in (part.pieces[day] if isinstance(part, FileSplit) else part)]
        results.append(_build_day(instrument, day, market, freqs, output, columns, timestamp_unit, tables))
    return results


def _build_day(instrument, day, market, freqs, output, columns, timestamp_unit, pieces) -> DayResult:
    started = time.perf_counter()
    ticks = pa.concat_tables(pieces, promote_options="permissive") if len(pieces) > 1 else pieces[0]
    seconds = {"build": 0.0, "write": 0.0}
    counts: dict[str, int] = {}
    unsorted = 0
    dropped = {reason: 0 for reason in REASONS}
    seconds["concat"] = time.perf_counter() - started
    for freq in freqs:
        began = time.perf_counter()
        bars, summary = vokutil.bars(ticks, freq=freq, calendar=market.calendar, template=market.template,
                                     tz=market.tz, timestamp_unit=timestamp_unit, columns=columns,
                                     output="arrow", summary=True)
        if bars.num_rows and not pc.all(pc.equal(bars.column("tradeDate"), pa.scalar(day, pa.uint32()))).as_py():
            raise RuntimeError(f"{instrument} {day}: the bars of these ticks fall on other trading days")
        written = time.perf_counter()
        seconds["build"] += written - began
        write_atomic(partition_path(output, freq, instrument, day),
                     lambda temp: vokutil.parquet.write_bars(bars, temp))
        seconds["write"] += time.perf_counter() - written
        counts[freq] = bars.num_rows
        unsorted = int(summary.unsorted)
        dropped = {reason: int(getattr(summary, reason, 0)) for reason in REASONS}
    return DayResult(instrument, day, ticks.num_rows, counts, unsorted, dropped, seconds)
