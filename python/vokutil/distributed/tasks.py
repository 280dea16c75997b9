"""The work that runs on the workers: one task builds the trading days that
a run of consecutive date files of one instrument owns, reading beside them
the neighbouring files that hold the rest of those days' ticks. Tasks are
pure functions of their arguments and files, so a task run again after a
worker died gives the same result, and writes the same partitions."""

from __future__ import annotations

import datetime
import time
from dataclasses import dataclass, field

import numpy as np
import pyarrow as pa

import vokutil
import vokutil.parquet

from .dataset import InputFile, partition_path, write_atomic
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
    metas: list[FileMeta]
    bars: dict[int, dict[str, int]]          # trading day -> frequency -> bars written
    misfiled: list[tuple[str, int]]          # (file, trading day) outside the file's reach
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


def shift(date: int, days: int) -> int:
    """A yyyymmdd date moved by whole days."""
    moved = datetime.date(date // 10000, date // 100 % 100, date % 100) + datetime.timedelta(days=days)
    return moved.year * 10000 + moved.month * 100 + moved.day


def reach(market: Market, day: int) -> tuple[int, int]:
    """The date partitions that may hold ticks of trading day ``day``: from
    the day before the previous trading day (a night session opens on the
    previous trading day's or calendar day's evening, and a partition by UTC
    date may differ from the exchange's date by one) to the day after."""
    return shift(market.calendar.previous_trading_day(day), -1), shift(day, 1)


def _bars(ticks, market, freq, columns, timestamp_unit):
    return vokutil.bars(ticks, freq=freq, calendar=market.calendar, template=market.template,
                        tz=market.tz, timestamp_unit=timestamp_unit, columns=columns, output="arrow",
                        summary=True)


def build_chunk(instrument: str, own: list[InputFile], neighbours: list[InputFile], owned: tuple,
                market: Market, freqs: list[str], output: str, columns, timestamp_unit: str,
                skip_days: frozenset = frozenset()) -> ChunkResult:
    """Builds the trading days in ``owned`` = (first, end) (end excluded;
    None for no bound) of one instrument: reads its ``own`` files and the
    ``neighbours`` that may hold ticks of those days, makes the bars of all
    of them in one call per frequency, and writes the owned days' bars, each
    (frequency, day) into its partition atomically. Days in ``skip_days``
    (already built) are not written again. An own file that cannot be read
    gets a FileMeta with ``error`` instead of an exception, so the run can go
    on without it; an unreadable neighbour is its owner's to report."""
    seconds = {"read": 0.0, "check": 0.0, "build": 0.0, "write": 0.0}
    began = time.perf_counter()
    tables: dict[InputFile, pa.Table] = {}
    metas = []
    for file in own:
        meta = FileMeta(file)
        try:
            tables[file] = read_file(file, columns)
        except (OSError, ValueError, pa.ArrowException) as error:
            meta.error = f"{type(error).__name__}: {error}"
        metas.append(meta)
    for file in neighbours:
        try:
            tables[file] = read_file(file, columns)
        except (OSError, ValueError, pa.ArrowException):
            pass
    read = time.perf_counter()
    seconds["read"] = read - began
    # Each own file alone: its counts, and the trading days its ticks fall
    # on, each of which must lie within reach of the file's date, or the
    # task that owns that day would not read the file.
    misfiled = []
    for meta in metas:
        if meta.error:
            continue
        try:
            days, summary = _bars(tables[meta.file], market, "day", columns, timestamp_unit)
        except ValueError as error:
            meta.error = f"{type(error).__name__}: {error}"
            del tables[meta.file]
            continue
        meta.ticks = tables[meta.file].num_rows
        meta.reasons = {reason: int(getattr(summary, reason, 0)) for reason in REASONS}
        meta.left_out = meta.ticks - int(summary.used)
        meta.unsorted = int(summary.unsorted)
        meta.days = tuple(int(day) for day in days.column("tradeDate").to_pylist())
        for day in meta.days:
            first, last = reach(market, day)
            if not first <= meta.file.date <= last:
                misfiled.append((meta.file.path, day))
    checked = time.perf_counter()
    seconds["check"] = checked - read
    ordered = [tables[file] for file in sorted(tables)]
    counts: dict[int, dict[str, int]] = {}
    if ordered:
        ticks = pa.concat_tables(ordered, promote_options="permissive") if len(ordered) > 1 else ordered[0]
        first, end = owned
        for freq in freqs:
            start = time.perf_counter()
            bars, _ = _bars(ticks, market, freq, columns, timestamp_unit)
            days = bars.column("tradeDate").to_numpy()
            keep = np.ones(len(days), dtype=bool)
            if first is not None:
                keep &= days >= first
            if end is not None:
                keep &= days < end
            if skip_days:
                keep &= ~np.isin(days, np.fromiter(skip_days, dtype=np.uint32))
            rows = np.flatnonzero(keep)
            written = time.perf_counter()
            seconds["build"] += written - start
            # The bars come in time order, so each day's rows are one run.
            bounds = np.flatnonzero(np.diff(days[rows])) + 1 if len(rows) else []
            for run in np.split(rows, bounds) if len(rows) else []:
                day = int(days[run[0]])
                part = bars.take(pa.array(run))
                write_atomic(partition_path(output, freq, instrument, day),
                             lambda temp: vokutil.parquet.write_bars(part, temp))
                counts.setdefault(day, {})[freq] = part.num_rows
            seconds["write"] += time.perf_counter() - written
    return ChunkResult(metas, counts, misfiled, seconds)
