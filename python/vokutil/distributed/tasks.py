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
import pyarrow.compute as pc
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
    trading days its ticks fell on, or the error that made it unusable.
    Where a task checked its files together (``ChunkResult.counts``), a
    file's meta gives its ticks alone."""

    file: InputFile
    ticks: int = 0
    days: tuple[int, ...] = ()
    left_out: int = 0
    reasons: dict[str, int] = field(default_factory=dict)
    unsorted: int = 0
    error: str | None = None


@dataclass
class Counts:
    """A task's ticks read, left out (by reason) and out of order."""

    ticks: int = 0
    left_out: int = 0
    reasons: dict[str, int] = field(default_factory=dict)
    unsorted: int = 0


@dataclass
class ChunkResult:
    metas: list[FileMeta]                    # the task's own files
    bars: dict[int, dict[str, int]]          # trading day -> frequency -> bars written
    misfiled: list[tuple[str, int]]          # (file, trading day) outside the file's reach
    seconds: dict[str, float]
    incomplete: list[tuple[int, str]] = field(default_factory=list)  # (trading day, unusable file)
    kept: list[int] = field(default_factory=list)  # trading days already written from the same files
    # The task's own files' counts together, where its files were checked
    # together (then each file's meta gives its ticks alone); else None and
    # each file's meta holds its own counts.
    counts: Counts | None = None
    # A run of a chain (chain.py) that met ticks it cannot fold as one call
    # over the whole history would: nothing was written, and the instrument
    # is built again by reading neighbouring files.
    fallback: bool = False


def read_file(file: InputFile, columns: dict[str, str] | None) -> pa.Table:
    """The tick columns of one file. A file with neither a calendar date nor
    a timestamp column takes its calendar date from its ``date=`` partition,
    as a dataset reader would."""
    return _dated(vokutil.parquet.read_ticks(file.path, columns=columns), file, columns)


def _dated(table: pa.Table, file: InputFile, columns: dict[str, str] | None) -> pa.Table:
    given = {key.lower(): value.lower() for key, value in (columns or {}).items()}
    present = {name.lower() for name in table.column_names}
    if not {given.get(name, name) for name in ("calendardate", "timestamp")} & present:
        name = (columns or {}).get("calendarDate", "calendarDate")
        table = table.append_column(name, pa.array(np.full(table.num_rows, file.date, dtype=np.uint32)))
    return table


class Reader:
    """Reads a task's tick files as ``read_file`` reads them. The first file
    of each schema goes through ``vokutil.parquet.read_ticks``, which picks
    its tick columns; a later file of the same schema is read straight from
    its one file, those same columns, without the dataset machinery that
    ``read_ticks`` sets up around a path (some four times as fast a file,
    and it keeps its pace when every core of the machine reads at once)."""

    # The columns picked for each (schema, column mapping), kept by the
    # worker process from task to task: a run of a few files then pays for
    # the dataset machinery once a process, not once a task.
    _picked: dict[tuple, list[str]] = {}

    def __init__(self, columns: dict[str, str] | None):
        self.columns = columns
        self.mapping = tuple(sorted((columns or {}).items()))

    def __call__(self, file: InputFile) -> pa.Table:
        with pq.ParquetFile(file.path) as handle:
            schema = handle.schema_arrow
            names = self._picked.get((schema, self.mapping))
            if names is not None:
                return _dated(handle.read(columns=names, use_threads=False), file, self.columns)
        table = vokutil.parquet.read_ticks(file.path, columns=self.columns)
        if len(self._picked) > 64:
            self._picked.clear()
        self._picked[(schema, self.mapping)] = table.column_names
        return _dated(table, file, self.columns)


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


CLOCK_PREFIX = ds.CLOCK_PREFIX


def info_label(options: dict) -> str:
    """The name of a run's information bars: the clock, and the kind unless
    it is threshold bars, as "volume" or "tick-imbalance"."""
    clock = options.get("clock", "volume")
    kind = options.get("kind", "threshold")
    return CLOCK_PREFIX + (clock if kind == "threshold" else f"{clock}-{kind}")


def carries_across_days(fill: bool, info: dict | None) -> bool:
    """Whether a trading day's bars depend on the days before it: the first
    fill bars of a day repeat the close before it, bars_per_day thresholds
    come from the previous days' totals, and expectations kept from one scope
    to the next (or a scope that never resets) run through the history."""
    if fill:
        return True
    if not info:
        return False
    return (info.get("bars_per_day") is not None or info.get("scope") == "never"
            or bool(info.get("carry_expectations")))


def carried_by_tasks(fill: bool, info: dict | None) -> bool:
    """Whether a run's bars must be built an instrument a task: state that
    crosses trading days and that no cut of the work carries. Time bars
    carry their bar streams from one run of files to the next, and
    ``bars_per_day`` thresholds come from a first pass of day totals;
    information bars beside fill bars, and those that carry expectations or
    never reset, do not."""
    if not info:
        return False
    return bool(fill) or info.get("scope") == "never" or bool(info.get("carry_expectations"))


def by_day_totals(info: dict | None) -> bool:
    """Whether information bars take their thresholds from the previous
    days' totals (``bars_per_day``) while resetting at each trading day or
    session: then a first pass of each day's total gives every task its
    days' thresholds, and the days can be cut across tasks."""
    return bool(info) and info.get("bars_per_day") is not None and info.get("scope") != "never"


# A threshold no day's measure reaches: the bars of the first pass hold a
# trading day each.
_ONE_BAR_A_DAY = float(np.finfo(np.float64).max)
_MEASURE = {"volume": "volume", "value": "turnover", "tick": "trades"}


def day_totals(instrument: str, own: list[InputFile], neighbours: list[InputFile], owned: tuple,
               market: Market, columns, timestamp_unit: str, info: dict):
    """The measure of each trading day in ``owned`` = (first, end) of one
    instrument, and whether it had trades: [(day, measure, traded)], from
    one ``vokutil.info_bars`` call over the run's files and neighbours with a
    threshold no day reaches, so that each day is one bar that sums the
    day's measure in trade order as the bars of ``bars_per_day`` sum it.
    None when a file cannot be used: its days and those after it are then
    left to a task that holds the instrument's whole history."""
    files = sorted(set(own) | set(neighbours))
    reader = Reader(columns)
    clock = info.get("clock", "volume")
    try:
        ticks = _joined([reader(file) for file in files])
        bars = vokutil.info_bars(ticks, calendar=market.calendar, template=market.template, tz=market.tz,
                                 timestamp_unit=timestamp_unit, columns=columns, output="arrow",
                                 clock=clock, multiplier=info.get("multiplier", 1.0),
                                 count_zero_volume=info.get("count_zero_volume", False),
                                 threshold=_ONE_BAR_A_DAY, scope="trading_day", partial="keep")
    except _UNUSABLE as error:
        _unusable(error)
        return None
    first, end = owned
    measure = "ticks" if clock == "tick" and info.get("count_zero_volume") else _MEASURE[clock]
    out = []
    for day, total, trades in zip(bars.column("tradeDate").to_pylist(), bars.column(measure).to_pylist(),
                                  bars.column("trades").to_pylist()):
        if (first is None or day >= first) and (end is None or day < end):
            out.append((day, float(total), trades > 0))
    return out


def day_thresholds(totals: list[tuple[int, float, bool]], info: dict) -> dict[int, float]:
    """The threshold of each trading day from the days' totals (in day
    order), by the library's own ``bars_per_day`` rule: over one tick a day
    whose value is the day's measure (a day without trades: no value, no
    trade), on consecutive days of a calendar of its own; the threshold of
    each day's one bar is the day's."""
    calendar = vokutil.Calendar()
    dates, date = [], 20000103
    for _ in totals:
        dates.append(date)
        date = calendar.next_trading_day(shift(date, 1))
    ticks = {"calendarDate": np.array(dates, np.uint32), "time": np.full(len(dates), 90000, np.uint32),
             "price": np.array([total if traded else 0.0 for _, total, traded in totals]),
             "volume": np.array([1.0 if traded else 0.0 for _, _, traded in totals])}
    try:
        bars = vokutil.info_bars(ticks, clock="value", calendar=calendar, template="09:00-10:00", output="arrow",
                                 bars_per_day=info["bars_per_day"], lookback=info.get("lookback", 1),
                                 initial_threshold=info.get("initial_threshold"))
    except ValueError as error:
        text = str(error)
        for date, (day, _, _) in zip(dates, totals):
            text = text.replace(str(date), str(day))
        raise ValueError(text) from None
    real = dict(zip(dates, (day for day, _, _ in totals)))
    return {real[date]: theta for date, theta in zip(bars.column("tradeDate").to_pylist(),
                                                    bars.column("threshold").to_pylist())}


def with_day_thresholds(info: dict, thresholds: dict[int, float]) -> dict:
    """The options of ``bars_per_day`` information bars with each day's
    threshold given instead."""
    options = {k: v for k, v in info.items() if k not in ("bars_per_day", "lookback", "initial_threshold")}
    options["threshold"] = thresholds
    return options


def _bars(ticks, market, freq, columns, timestamp_unit, fill=False, info=None):
    if freq.startswith(CLOCK_PREFIX):
        return vokutil.info_bars(ticks, calendar=market.calendar, template=market.template, tz=market.tz,
                                 timestamp_unit=timestamp_unit, columns=columns, output="arrow",
                                 summary=True, **info)
    # One thread a task: the cluster already runs a worker thread on every core.
    return vokutil.bars(ticks, freq=freq, calendar=market.calendar, template=market.template,
                        tz=market.tz, timestamp_unit=timestamp_unit, columns=columns, output="arrow",
                        summary=True, fill=fill, threads=1)


_UNUSABLE = (OSError, ValueError, TypeError, pa.ArrowException)


def _unusable(error: Exception) -> str:
    """The reason a file cannot be used; a wrong unit of epoch timestamps is
    the run's option, not the file's fault, and is raised."""
    if isinstance(error, ValueError) and "timestamp_unit=" in str(error):
        raise error
    return f"{type(error).__name__}: {error}"


def _read(file: InputFile, reader: Reader, seconds: dict[str, float]) -> pa.Table:
    began = time.perf_counter()
    try:
        return reader(file)
    finally:
        seconds["read"] += time.perf_counter() - began


def _check_file(file: InputFile, market: Market, columns, timestamp_unit,
                seconds: dict[str, float], table: pa.Table | None = None,
                reader: Reader | None = None) -> tuple[pa.Table | None, FileMeta]:
    """Reads one tick file (unless given its ``table``) and builds its day
    bars alone: the check every file a task reads passes, as its own or as a
    neighbour, and its counts."""
    meta = FileMeta(file)
    try:
        if table is None:
            table = _read(file, reader or Reader(columns), seconds)
        began = time.perf_counter()
        try:
            days, summary = _bars(table, market, "day", columns, timestamp_unit)
        finally:
            seconds["check"] += time.perf_counter() - began
    except _UNUSABLE as error:
        meta.error = _unusable(error)
        return None, meta
    meta.ticks = table.num_rows
    meta.reasons = {reason: int(getattr(summary, reason, 0)) for reason in REASONS}
    meta.left_out = meta.ticks - int(summary.used)
    meta.unsorted = int(summary.unsorted)
    meta.days = tuple(int(day) for day in days.column("tradeDate").to_pylist())
    return table, meta


def _near_their_dates(files: list[InputFile], tables: dict, columns) -> bool:
    """True when every tick's local calendar date lies within a day of its
    file's date: then every trading day a file feeds holds that date within
    its reach. False when that is not so, or not known from the columns
    (timestamps, dates in another form)."""
    wanted = (columns or {}).get("calendarDate", "calendarDate").lower()
    for file in files:
        table = tables[file]
        names = [name for name in table.column_names if name.lower() == wanted]
        if len(names) != 1 or not pa.types.is_integer(table.schema.field(names[0]).type):
            return False
        if table.num_rows == 0:
            continue
        low, high = pc.min_max(table.column(names[0])).values()
        if low.as_py() is None or low.as_py() < shift(file.date, -1) or high.as_py() > shift(file.date, 1):
            return False
    return True


def _check_together(files: list[InputFile], market: Market, columns, timestamp_unit,
                    seconds: dict[str, float], tables: dict, reader: Reader, freq: str | None,
                    fill: bool):
    """Checks a task's files in one call when they are its whole history (no
    neighbour beside them): reads each into ``tables`` and builds the bars
    of all of them at once, at ``freq`` (a time-bar frequency of the run,
    whose bars then serve it) or, without one, day bars. The Counts of all
    and the bars; or None when some file is unreadable, does not join the
    others, holds a date far from its own or fails the call: then each file
    is checked alone, as ever, to say which."""
    try:
        for file in files:
            tables[file] = _read(file, reader, seconds)
    except _UNUSABLE:
        return None
    if not _near_their_dates(files, tables, columns):
        return None
    began = time.perf_counter()
    try:
        ticks = _joined([tables[file] for file in files])
        bars, summary = _bars(ticks, market, freq or "day", columns, timestamp_unit, fill and freq is not None)
    except _UNUSABLE:
        return None
    finally:
        seconds["build" if freq else "check"] += time.perf_counter() - began
    counts = Counts(ticks=ticks.num_rows, left_out=ticks.num_rows - int(summary.used),
                    reasons={reason: int(getattr(summary, reason, 0)) for reason in REASONS},
                    unsorted=int(summary.unsorted))
    return counts, bars if freq else None


def _joined(tables: list[pa.Table]) -> pa.Table:
    return pa.concat_tables(tables, promote_options="permissive") if len(tables) > 1 else tables[0]


def partition_writer(table: pa.Table):
    """Writes one partition's bars to a binary file as Parquet, encoded in
    memory and handed to the file in one write. Without dictionary pages: a
    day's bars hold few repeated values beyond the date columns, which
    compress as well without them, and the dictionaries cost a third of the
    encoding time of a partition (the columns, their types and values, and
    the statistics are the same either way)."""
    def write(file):
        sink = pa.BufferOutputStream()
        pq.write_table(table, sink, use_dictionary=False)
        file.write(sink.getvalue())
    return write


def _with_sources(table: pa.Table, sources: list) -> pa.Table:
    metadata = dict(table.schema.metadata or {})
    metadata[ds.SOURCES_KEY] = json.dumps(sources).encode()
    return table.replace_schema_metadata(metadata)


def file_states(files: list[InputFile]) -> tuple[dict, dict]:
    """Each file's state for --resume (``dataset.file_state``), taken before
    it is read; and the reason of each that cannot be looked at. A file that
    is not there at all is a path the worker cannot see."""
    states, unseen = {}, {}
    for file in files:
        try:
            states[file] = ds.file_state(file.path)
        except FileNotFoundError:
            raise ds.unseen(file.path, "the tick file") from None
        except OSError as error:
            states[file] = [file.path, -1, -1]
            unseen[file] = f"{type(error).__name__}: {error}"
    return states, unseen


def build_chunk(instrument: str, own: list[InputFile], neighbours: list[InputFile], owned: tuple,
                market: Market, freqs: list[str], output: str, columns, timestamp_unit: str,
                previous: dict | None = None, run_id: str = "000000000000", *, fill: bool = False,
                info: dict | None = None, earlier: list[InputFile] | None = None) -> ChunkResult:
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
    is.

    With bars that carry state from one trading day to the next (fill bars,
    and information bars as ``carries_across_days`` says), the task holds
    the instrument's whole history, a day records every file up to its own
    as its sources, and an unusable file leaves out every day from the first
    it feeds on."""
    # ``earlier``: the instrument's files before the run's, which its days'
    # bars depend on without reading them (thresholds from a first pass of
    # day totals): they are sources of every day, as carried state's are.
    carried = carries_across_days(fill, info) or earlier is not None
    if not os.path.isdir(output):
        raise ds.unseen(output, "the output directory")
    seconds = {"read": 0.0, "check": 0.0, "build": 0.0, "write": 0.0}
    files = sorted(set(own) | set(neighbours))
    tables, metas, bad = {}, [], []
    mine = set(own)
    states, unseen = file_states(files)
    history = sorted(set(files) | set(earlier or ()))
    if earlier:
        states.update(file_states(sorted(set(earlier) - set(files)))[0])
    counts = built = None
    reader = Reader(columns)
    # The first time-bar frequency's call over the whole history serves as
    # its check.
    checking = next((freq for freq in freqs if not freq.startswith(CLOCK_PREFIX)), None)
    if not neighbours and not unseen:
        checked = _check_together(files, market, columns, timestamp_unit, seconds, tables, reader, checking,
                                  fill)
        if checked is not None:
            counts, built = checked
    if counts is not None:
        metas = [FileMeta(file, ticks=tables[file].num_rows) for file in files]
    else:
        read = dict(tables)
        tables.clear()
        for file in files:
            if file in unseen:
                meta = FileMeta(file, error=unseen[file])
            else:
                table, meta = _check_file(file, market, columns, timestamp_unit, seconds, read.get(file),
                                          reader)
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
        fed = days_fed(market, file.date)
        if carried and fed:
            later = {day for meta in metas for day in meta.days if day > fed[-1]}
            fed = fed + sorted(later)
        for day in fed:
            if is_owned(day):
                blocked.setdefault(day, file.path)
    result = ChunkResult(metas, {}, misfiled, seconds, incomplete=sorted(blocked.items()), counts=counts)
    for day in blocked:
        for freq in freqs:
            ds.remove_partition(output, freq, instrument, day)

    def sources(day):
        low, high = reach(market, day)
        if carried:
            low = 0
        return [states[file] for file in history if low <= file.date <= high]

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
            ticks = _joined([tables[file] for file in ordered])
        except pa.ArrowException as error:
            # Each file is sound alone, but their columns differ in kind.
            raise ValueError(f"{ordered[0].path} to {ordered[-1].path}: the tick files of {instrument} do not "
                             f"join into one table: {error}") from None
        parts = []
        for freq in freqs:
            start = time.perf_counter()
            if built is not None and freq == checking:
                bars = built
            else:
                bars, _ = _bars(ticks, market, freq, columns, timestamp_unit, fill, info)
            days = bars.column("tradeDate").to_numpy()
            keep = np.ones(len(days), dtype=bool)
            if first is not None:
                keep &= days >= first
            if end is not None:
                keep &= days < end
            if len(skip):
                keep &= ~np.isin(days, skip)
            rows = np.flatnonzero(keep)
            seconds["build"] += time.perf_counter() - start
            # The bars come in time order, so each day's rows are one run.
            bounds = np.flatnonzero(np.diff(days[rows])) + 1 if len(rows) else []
            for run in np.split(rows, bounds) if len(rows) else []:
                day = int(days[run[0]])
                part = _with_sources(bars.slice(int(run[0]), len(run)), sources(day))
                parts.append((freq, instrument, day, partition_writer(part)))
                result.bars.setdefault(day, {})[freq] = part.num_rows
        # Every frequency's partitions in one series of batches, so that a
        # batch's flushes serve as many files as it may hold.
        written = time.perf_counter()
        ds.write_partitions(output, parts, run_id)
        seconds["write"] += time.perf_counter() - written
    # An earlier run's day that has no bars now (its ticks are gone) must
    # not stay behind looking built.
    for day in set(previous) - kept - set(blocked):
        if is_owned(day):
            for freq in freqs:
                if freq not in result.bars.get(day, {}):
                    ds.remove_partition(output, freq, instrument, day)
    return result
