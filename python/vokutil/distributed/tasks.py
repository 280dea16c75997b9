"""The work that runs on the workers: one task builds the trading days that
a run of consecutive date files of one instrument owns, reading beside them
the neighbouring files that hold the rest of those days' ticks. Tasks are
pure functions of their arguments and files, so a task run again after a
worker died gives the same result, and writes the same partitions."""

from __future__ import annotations

import datetime
import json
import os
import time
from dataclasses import dataclass, field

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import vokutil
import vokutil.parquet

from . import dataset as ds
from .dataset import InputFile
from .mapping import Market

# Why ticks are left out of every bar, as the bar summary counts them.
REASONS = ("outside_sessions", "non_trading_days", "trade_date_mismatch", "invalid_time")


@dataclass
class FileMeta:
    """What one tick file held: its ticks, those left out and why, the
    trading days its ticks fell on, or the error that made it unusable."""

    file: InputFile
    ticks: int = 0
    days: tuple[int, ...] = ()
    left_out: int = 0
    reasons: dict[str, int] = field(default_factory=dict)
    unsorted: int = 0
    error: str | None = None


@dataclass
class ChunkResult:
    metas: list[FileMeta]                    # the task's own files
    bars: dict[int, dict[str, int]]          # trading day -> frequency -> bars written
    misfiled: list[tuple[str, int]]          # (file, trading day) outside the file's reach
    seconds: dict[str, float]
    incomplete: list[tuple[int, str]] = field(default_factory=list)  # (trading day, unusable file)
    kept: list[int] = field(default_factory=list)  # trading days already written from the same files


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


def shift(date: int, days: int) -> int:
    """A yyyymmdd date moved by whole days."""
    moved = datetime.date(date // 10000, date // 100 % 100, date % 100) + datetime.timedelta(days=days)
    return moved.year * 10000 + moved.month * 100 + moved.day


def reach(market: Market, day: int) -> tuple[int, int]:
    """The date partitions that may hold ticks of trading day ``day``: the
    calendar dates of its first session's start and last session's end, as
    the library dates them, each widened by a day (a partition by UTC date
    may differ from the exchange's date by one). For a date that does not
    trade, from the day before it to the end of the next trading day's reach,
    which is what the files from that date on may feed."""
    dates = market.calendar.trading_day_dates(day, market.template)
    if dates is not None:
        return shift(dates[0], -1), shift(dates[1], 1)
    low, high = reach(market, market.calendar.next_trading_day(day))
    return min(low, shift(day, -1)), high


def days_fed(market: Market, date: int) -> list[int]:
    """The trading days whose reach holds the date partition ``date``: every
    day that a file of that date may feed."""
    days, day = [], shift(date, -1)
    last = market.calendar.next_trading_day(shift(date, 1))
    while day <= last:
        if market.calendar.is_trading_day(day):
            low, high = reach(market, day)
            if low <= date <= high:
                days.append(day)
        day = shift(day, 1)
    return days


def _bars(ticks, market, freq, columns, timestamp_unit):
    return vokutil.bars(ticks, freq=freq, calendar=market.calendar, template=market.template,
                        tz=market.tz, timestamp_unit=timestamp_unit, columns=columns, output="arrow",
                        summary=True)


def _check_file(file: InputFile, market: Market, columns, timestamp_unit,
                seconds: dict[str, float]) -> tuple[pa.Table | None, FileMeta]:
    """Reads one tick file and builds its day bars alone: the check every
    file a task reads passes, as its own or as a neighbour, and its counts."""
    meta = FileMeta(file)
    try:
        began = time.perf_counter()
        try:
            table = read_file(file, columns)
        finally:
            read = time.perf_counter()
            seconds["read"] += read - began
        try:
            days, summary = _bars(table, market, "day", columns, timestamp_unit)
        finally:
            seconds["check"] += time.perf_counter() - read
    except (OSError, ValueError, TypeError, pa.ArrowException) as error:
        meta.error = f"{type(error).__name__}: {error}"
        return None, meta
    meta.ticks = table.num_rows
    meta.reasons = {reason: int(getattr(summary, reason, 0)) for reason in REASONS}
    meta.left_out = meta.ticks - int(summary.used)
    meta.unsorted = int(summary.unsorted)
    meta.days = tuple(int(day) for day in days.column("tradeDate").to_pylist())
    return table, meta


def _with_sources(table: pa.Table, sources: list) -> pa.Table:
    metadata = dict(table.schema.metadata or {})
    metadata[ds.SOURCES_KEY] = json.dumps(sources).encode()
    return table.replace_schema_metadata(metadata)


def build_chunk(instrument: str, own: list[InputFile], neighbours: list[InputFile], owned: tuple,
                market: Market, freqs: list[str], output: str, columns, timestamp_unit: str,
                previous: dict | None = None, run_id: str = "000000000000") -> ChunkResult:
    """Builds the trading days in ``owned`` = (first, end) (end excluded;
    None for no bound) of one instrument: reads its ``own`` files and the
    ``neighbours`` that may hold ticks of those days, checks each of them
    alone, makes the bars of all of them in one call per frequency, and
    writes the owned days' bars, each (frequency, day) into its partition
    atomically, recording the files (path, size, modification time) within
    the day's reach.

    A file that cannot be used, own or neighbour, leaves out every owned day
    it may feed: those days are not written, an earlier run's partitions of
    them are removed, and they are listed as incomplete with the file. A day
    in ``previous`` (trading day -> frequency -> recorded files) written at
    every frequency from the files it would be built from now is kept as it
    is."""
    if not os.path.isdir(output):
        raise ds.unseen(output, "the output directory")
    seconds = {"read": 0.0, "check": 0.0, "build": 0.0, "write": 0.0}
    files = sorted(set(own) | set(neighbours))
    states, tables, metas, bad = {}, {}, [], []
    mine = set(own)
    for file in files:
        try:
            states[file] = ds.file_state(file.path)
        except FileNotFoundError:
            raise ds.unseen(file.path, "the tick file") from None
        except OSError as error:
            states[file] = [file.path, -1, -1]
            meta = FileMeta(file, error=f"{type(error).__name__}: {error}")
        else:
            table, meta = _check_file(file, market, columns, timestamp_unit, seconds)
            if table is not None:
                tables[file] = table
        if meta.error:
            bad.append(file)
        if file in mine:
            metas.append(meta)
    # Each own file's trading days must lie within reach of the file's date,
    # or the task that owns the day would not read the file.
    misfiled = []
    for meta in metas:
        for day in meta.days:
            first, last = reach(market, day)
            if not first <= meta.file.date <= last:
                misfiled.append((meta.file.path, day))
    first, end = owned

    def is_owned(day):
        return (first is None or day >= first) and (end is None or day < end)

    blocked = {}
    for file in bad:
        for day in days_fed(market, file.date):
            if is_owned(day):
                blocked.setdefault(day, file.path)
    result = ChunkResult(metas, {}, misfiled, seconds, incomplete=sorted(blocked.items()))
    for day in blocked:
        for freq in freqs:
            ds.remove_partition(output, freq, instrument, day)

    def sources(day):
        low, high = reach(market, day)
        return [states[file] for file in files if low <= file.date <= high]

    previous = previous or {}
    kept = {day for day, have in previous.items()
            if day not in blocked and is_owned(day)
            and all(have.get(freq) is not None and [list(s) for s in have[freq]] == sources(day)
                    for freq in freqs)}
    result.kept = sorted(kept)
    ordered = [file for file in files if file in tables]
    if ordered:
        skip = np.fromiter(set(blocked) | kept, dtype=np.uint32)
        try:
            ticks = (pa.concat_tables([tables[file] for file in ordered], promote_options="permissive")
                     if len(ordered) > 1 else tables[ordered[0]])
        except pa.ArrowException as error:
            # Each file is sound alone, but their columns differ in kind.
            raise ValueError(f"{ordered[0].path} to {ordered[-1].path}: the tick files of {instrument} do not "
                             f"join into one table: {error}") from None
        for freq in freqs:
            start = time.perf_counter()
            bars, _ = _bars(ticks, market, freq, columns, timestamp_unit)
            days = bars.column("tradeDate").to_numpy()
            keep = np.ones(len(days), dtype=bool)
            if first is not None:
                keep &= days >= first
            if end is not None:
                keep &= days < end
            if len(skip):
                keep &= ~np.isin(days, skip)
            rows = np.flatnonzero(keep)
            written = time.perf_counter()
            seconds["build"] += written - start
            # The bars come in time order, so each day's rows are one run.
            bounds = np.flatnonzero(np.diff(days[rows])) + 1 if len(rows) else []
            for run in np.split(rows, bounds) if len(rows) else []:
                day = int(days[run[0]])
                part = _with_sources(bars.take(pa.array(run)), sources(day))
                ds.write_partition(output, freq, instrument, day, lambda f: pq.write_table(part, f), run_id)
                result.bars.setdefault(day, {})[freq] = part.num_rows
            seconds["write"] += time.perf_counter() - written
    # An earlier run's day that has no bars now (its ticks are gone) must
    # not stay behind looking built.
    for day in set(previous) - kept - set(blocked):
        if is_owned(day):
            for freq in freqs:
                if freq not in result.bars.get(day, {}):
                    ds.remove_partition(output, freq, instrument, day)
    return result
