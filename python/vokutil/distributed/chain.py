"""Time bars of one instrument cut into runs of files that carry a bar
stream from one run to the next, so that every file is read once.

Each run of consecutive date files is three tasks: ``load_run`` reads and
stats the run's files (every run at once, on any worker); ``fold_run``
pushes them into the instrument's bar streams, one a frequency, restored
from the previous run's ``Carry`` (the runs one after the other, each on the
worker that loaded it); ``write_run`` writes the trading days the fold
completed (again every run at once). Only the carry travels between
workers: the streams' saved state and the bars of the days still open.

A trading day is written by the first run after which it is complete and
checked: the streams have folded a tick of a later day (or the last run has
finished them), so the day's bars, fill bars included, have all been
emitted; and every file within its reach (``tasks.reach``) has been read and
pushed, so a file that cannot be used and may feed it is known. The bars
are those of one stream over the instrument's whole history, which equal one
``vokutil.bars`` call over it for ticks in time order. Ticks out of time
order (in a file, or across two runs) would make the stream differ from
that call, and so would ticks filed far from their dates: a fold that meets
either hands the instrument back to the run (``Carry.fallback``), which
builds it the way that reads neighbouring files instead."""

from __future__ import annotations

import os
import pickle
import time
from dataclasses import dataclass, field

import numpy as np
import pyarrow as pa

import vokutil

from . import dataset as ds
from . import tasks
from .dataset import InputFile
from .mapping import Market


@dataclass
class Loaded:
    """A run's own files read: the tables of those that could be read, the
    metas of those that could not, every file's state for --resume."""

    files: list[InputFile]
    tables: dict[InputFile, pa.Table]
    errors: dict[InputFile, str]
    states: dict[InputFile, list]
    near: bool
    seconds: dict[str, float]


@dataclass
class Carry:
    """What a run hands to the next run of the same instrument."""

    streams: dict[str, vokutil.BarStream | None] = field(default_factory=dict)
    pending: dict[str, list[pa.Table]] = field(default_factory=dict)  # bars of days not yet written
    states: dict[InputFile, list] = field(default_factory=dict)  # every file folded so far
    bad: list[InputFile] = field(default_factory=list)  # unusable files met so far
    blocked: set[int] = field(default_factory=set)  # days left out for them
    # Fill bars: no day from this one on is written (the first day that an
    # unusable file may feed, and that file).
    blocked_from: tuple[int, str] | None = None
    done: dict[int, dict[str, int]] = field(default_factory=dict)  # days written: frequency -> bars
    kept: set[int] = field(default_factory=set)
    fallback: bool = False


@dataclass
class Folded:
    carry: Carry
    parts: list[tuple[str, int, pa.Table]]  # (frequency, trading day, bars) to write
    remove: list[tuple[str, int]]  # (frequency, trading day) partitions to remove
    result: tasks.ChunkResult


def load_run(own: list[InputFile], columns) -> Loaded:
    """Stats and reads a run's own files; an unreadable file is kept with
    its reason, for the fold to report."""
    seconds = {"read": 0.0, "check": 0.0, "build": 0.0, "write": 0.0}
    files = sorted(own)
    states, errors = tasks.file_states(files)
    tables = {}
    reader = tasks.Reader(columns)
    for file in files:
        if file in errors:
            continue
        try:
            tables[file] = tasks._read(file, reader, seconds)
        except tasks._UNUSABLE as error:
            errors[file] = tasks._unusable(error)
    near = tasks._near_their_dates([f for f in files if f in tables], tables, columns)
    return Loaded(files, tables, errors, states, near, seconds)


def _stream(market: Market, freq: str, fill: bool, columns, timestamp_unit):
    return vokutil.BarStream(market.calendar, market.template, freq=freq, fill=fill, tz=market.tz,
                             timestamp_unit=timestamp_unit, columns=columns, output="arrow")


_COUNTED = ("ticks", "used", "unsorted", "late") + tasks.REASONS


def _counts(stream) -> dict[str, int]:
    summary = stream.summary
    return {name: int(summary.get(name) or 0) for name in _COUNTED}


def _push(stream, table: pa.Table, out: list[pa.Table]) -> None:
    bars = stream.push(table)
    if bars.num_rows:
        out.append(bars)


def fold_run(loaded: Loaded, carry: Carry | None, instrument: str, market: Market, freqs: list[str],
             columns, timestamp_unit: str, end: int | None, previous: dict, fill: bool) -> Folded:
    """Pushes a run's files into the streams ``carry`` brings (new ones for
    the first run), and picks the trading days now complete and checked.
    ``end`` is the first date of the next run (None: this is the last run,
    whose streams are finished). ``previous`` is what an earlier run wrote
    for the instrument (trading day -> frequency -> recorded files), for
    --resume."""
    seconds = dict(loaded.seconds)
    carry = pickle.loads(pickle.dumps(carry)) if carry is not None else Carry()
    result = tasks.ChunkResult([], {}, [], seconds)
    folded = Folded(carry, [], [], result)
    if carry.fallback or not loaded.near:
        carry.fallback = True
        return folded
    carry.states.update(loaded.states)
    streams = {freq: carry.streams.get(freq) or _stream(market, freq, fill, columns, timestamp_unit)
               for freq in freqs}
    before = _counts(streams[freqs[0]])
    good = [file for file in loaded.files if file in loaded.tables]
    bad = {file: reason for file, reason in loaded.errors.items()}
    emitted = {freq: list(carry.pending.get(freq, [])) for freq in freqs}
    began = time.perf_counter()
    # The first frequency's push is the check: the stream refuses a table
    # with a value the bars refuse and is left as it was, so a refused run
    # is pushed file by file to name the bad one.
    first = streams[freqs[0]]
    try:
        if good:
            _push(first, tasks._joined([loaded.tables[file] for file in good]), emitted[freqs[0]])
    except tasks._UNUSABLE:
        for file in good:
            try:
                _push(first, loaded.tables[file], emitted[freqs[0]])
            except tasks._UNUSABLE as error:
                bad[file] = tasks._unusable(error)
        good = [file for file in good if file not in bad]
    if good:
        ticks = tasks._joined([loaded.tables[file] for file in good])
        for freq in freqs[1:]:
            _push(streams[freq], ticks, emitted[freq])
    if end is None:
        for freq in freqs:
            bars = streams[freq].finish()
            if bars.num_rows:
                emitted[freq].append(bars)
    after = _counts(first)
    if after["unsorted"] > before["unsorted"] or after["late"] > before["late"]:
        # Ticks out of time order: one call over the whole history sorts
        # them, a stream folds them as they come.
        carry.fallback = True
        return folded
    seconds["build"] += time.perf_counter() - began
    reasons = {reason: after[reason] - before[reason] for reason in tasks.REASONS}
    ticks = after["ticks"] - before["ticks"]
    result.counts = tasks.Counts(ticks=ticks, left_out=ticks - (after["used"] - before["used"]),
                                 reasons=reasons)
    result.metas = [tasks.FileMeta(file, error=bad[file]) if file in bad
                    else tasks.FileMeta(file, ticks=loaded.tables[file].num_rows) for file in loaded.files]

    # Days that a file found unusable here may feed: left out (and an
    # earlier run's partitions of them removed), listed once.
    for file in sorted(bad):
        carry.bad.append(file)
        fed = tasks.days_fed(market, file.date)
        if fill and fed and (carry.blocked_from is None or fed[0] < carry.blocked_from[0]):
            carry.blocked_from = (fed[0], file.path)
        for day in fed:
            _block(carry, folded, freqs, day, file.path)

    tables = {freq: tasks._joined(emitted[freq]) if emitted[freq] else None for freq in freqs}
    days = {freq: (table.column("tradeDate").to_numpy() if table is not None else np.zeros(0, np.uint32))
            for freq, table in tables.items()}
    latest = max((int(d[-1]) for d in days.values() if len(d)), default=None)
    for freq, stream in streams.items():
        forming = stream.forming()
        if forming.num_rows:
            latest = max(latest or 0, int(forming.column("tradeDate")[0].as_py()))
    every = sorted({int(day) for d in days.values() for day in np.unique(d)})
    ready = []
    for day in every:
        if day in carry.done or day in carry.kept:
            carry.fallback = True  # bars of a day already written: ticks out of their place
            return Folded(carry, [], [], tasks.ChunkResult([], {}, [], seconds))
        low, high = tasks.reach(market, day)
        if end is None or (day < latest and high < end):
            ready.append(day)
    for day in ready:
        if day in carry.blocked:
            continue
        if carry.blocked_from is not None and day >= carry.blocked_from[0]:
            _block(carry, folded, freqs, day, carry.blocked_from[1])
            continue
        sources = _sources(carry, market, day, fill)
        have = previous.get(day)
        if have and all(have.get(freq) is not None and [list(s) for s in have[freq]] == sources
                        for freq in freqs):
            carry.kept.add(day)
            result.kept.append(day)
            continue
        for freq in freqs:
            rows = np.flatnonzero(days[freq] == day)
            if len(rows):
                part = tasks._with_sources(tables[freq].slice(int(rows[0]), len(rows)), sources)
                folded.parts.append((freq, day, part))
                result.bars.setdefault(day, {})[freq] = part.num_rows
        carry.done[day] = result.bars.get(day, {})
    waiting = set(every) - set(ready)
    for freq in freqs:
        keep = np.flatnonzero(np.isin(days[freq], np.fromiter(waiting, dtype=np.uint32, count=len(waiting))))
        carry.pending[freq] = [tables[freq].take(keep)] if len(keep) else []
    carry.streams = streams
    if end is None:
        # An earlier run's day that has no bars now (its ticks are gone)
        # must not stay behind looking built; nor a frequency it lacks now.
        for day in previous:
            if day in carry.blocked or day in carry.kept:
                continue
            for freq in freqs:
                if freq not in carry.done.get(day, {}):
                    folded.remove.append((freq, day))
    result.incomplete.sort()
    return folded


def _block(carry: Carry, folded: Folded, freqs: list[str], day: int, path: str) -> None:
    if day in carry.blocked:
        return
    carry.blocked.add(day)
    folded.result.incomplete.append((day, path))
    folded.remove.extend((freq, day) for freq in freqs)


def _sources(carry: Carry, market: Market, day: int, fill: bool) -> list:
    low, high = tasks.reach(market, day)
    if fill:
        low = 0
    return [carry.states[file] for file in sorted(carry.states) if low <= file.date <= high]


def carry_of(folded: Folded) -> Carry:
    """The carry alone, for the next run's fold on another worker."""
    return folded.carry


def write_run(folded: Folded, instrument: str, output: str, run_id: str) -> tasks.ChunkResult:
    """Writes the days a fold completed, each (frequency, day) atomically,
    and removes the partitions it left out."""
    result = folded.result
    result.fallback = folded.carry.fallback
    if result.fallback:
        return result
    if not os.path.isdir(output):
        raise ds.unseen(output, "the output directory")
    began = time.perf_counter()
    for freq, day in folded.remove:
        ds.remove_partition(output, freq, instrument, day)
    ds.write_partitions(output, [(freq, instrument, day, tasks.partition_writer(part))
                                 for freq, day, part in folded.parts], run_id)
    result.seconds["write"] += time.perf_counter() - began
    return result
