"""The client side of a run: cuts each instrument's files into runs of
consecutive dates, gives each run the trading days it owns and the
neighbouring files that hold the rest of their ticks, and keeps the
summary."""

from __future__ import annotations

import contextlib
import logging
import os
import sys
import time
import uuid
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field

from . import chain
from . import dataset as ds
from . import tasks
from .mapping import Market, load_mapping, market, market_of

STAGES = ("read", "check", "build", "write")
# The priority of the tasks that every other waits on.
_FIRST = 1 << 60
# Consecutive date files a task owns when the instruments are fewer than the
# workers (so an instrument's history is cut into several tasks).
DEFAULT_FILES_PER_TASK = 16


class DatasetOrderError(ValueError):
    """Ticks of a trading day turned up in a date partition too far from the
    day for the day's task to read it."""


class StrictError(ValueError):
    """A tick file could not be used and the run was asked to stop on that."""


@dataclass
class RunSummary:
    """What a run did. ``bad_files`` lists (path, reason) of every tick file
    that could not be used; the run went on without it. ``incomplete`` lists
    (instrument, trading day, path) of every day such a file may have fed:
    those days are not written (an earlier run's partitions of them are
    removed), and --resume builds them once the file is mended."""

    instruments: int = 0
    files: int = 0
    trading_days: int = 0
    resumed_days: int = 0
    ticks: int = 0
    left_out: int = 0
    reasons: dict[str, int] = field(default_factory=lambda: {r: 0 for r in tasks.REASONS})
    unsorted: int = 0
    bars: dict[str, int] = field(default_factory=dict)
    bad_files: list[tuple[str, str]] = field(default_factory=list)
    incomplete: list[tuple[str, int, str]] = field(default_factory=list)
    temp_files_removed: int = 0
    chains_handed_back: int = 0  # instruments whose runs could not carry their streams
    workers: int = 0
    seconds: float = 0.0
    startup: float = 0.0   # of the seconds: until the cluster's workers were ready
    shutdown: float = 0.0  # of the seconds: stopping a local cluster after the work
    busy: dict[str, float] = field(default_factory=lambda: {s: 0.0 for s in STAGES})

    def text(self) -> str:
        reasons = ", ".join(f"{n} {name.replace('_', ' ')}" for name, n in self.reasons.items() if n)
        other = self.left_out - sum(self.reasons.values())
        if other:
            reasons += (", " if reasons else "") + f"{other} other"
        lines = [
            f"instruments     {self.instruments}",
            f"tick files      {self.files}" + (f" ({len(self.bad_files)} unreadable)" if self.bad_files else ""),
            f"trading days    {self.trading_days} built" + (f", {self.resumed_days} already done" if self.resumed_days else ""),
            f"ticks read      {self.ticks}",
            f"ticks left out  {self.left_out}" + (f" ({reasons})" if self.left_out else ""),
            "bars written    " + ", ".join(f"{n} at {freq}" for freq, n in self.bars.items()),
            f"time            {self.seconds:.2f} s on {self.workers} workers"
            + f" (start-up {self.startup:.2f} s, shut-down {self.shutdown:.2f} s; busy: " + ", ".join(f"{s} {t:.2f} s" for s, t in self.busy.items()) + ")",
        ]
        if self.unsorted:
            lines.insert(5, f"unsorted ticks  {self.unsorted} (sorted before building)")
        if self.temp_files_removed:
            lines.append(f"removed {self.temp_files_removed} temporary files of interrupted writes")
        for path, reason in self.bad_files:
            lines.append(f"unreadable: {path}: {reason}")
        for name, day, path in self.incomplete:
            lines.append(f"incomplete, not written: {name} {day} (needs {path})")
        return "\n".join(lines)


class _Progress:
    """Two bars on a terminal: tick files read, trading days written."""

    def __init__(self, enabled: bool, files: int):
        self.bars = None
        if enabled:
            from tqdm import tqdm
            self.bars = (tqdm(total=files, desc="files read ", unit="file", position=0, file=sys.stderr),
                         tqdm(desc="days built ", unit="day", position=1, file=sys.stderr))

    def file_done(self):
        if self.bars:
            self.bars[0].update()

    def day_done(self):
        if self.bars:
            self.bars[1].update()

    def close(self):
        if self.bars:
            for bar in self.bars:
                bar.close()


def _chunks(files: list[ds.InputFile], size: int) -> list[list[ds.InputFile]]:
    """Consecutive date files in runs of about ``size`` files; the files of
    one date stay together. Size 0: all the files in one run."""
    if size == 0:
        return [sorted(files)]
    out: list[list[ds.InputFile]] = []
    for file in sorted(files):
        if out and (out[-1][-1].date == file.date or len(out[-1]) < size):
            out[-1].append(file)
        else:
            out.append([file])
    return out


@contextlib.contextmanager
def _client(client, scheduler, workers, threads_per_worker):
    """The client to run on, and whether its workers are this machine's own
    processes, started for this run."""
    if client is not None:
        yield client, False
        return
    from distributed import Client, LocalCluster
    if scheduler:
        with Client(scheduler, set_as_default=False) as own:
            yield own, False
        return
    workers = workers or len(os.sched_getaffinity(0))
    # The workers ignore Ctrl-C, which a terminal sends to the whole process
    # group: the run stops them itself, quietly.
    with LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker, processes=True,
                      dashboard_address=":0", silence_logs=logging.ERROR,
                      preload=["vokutil.distributed._worker"]) as cluster, \
            Client(cluster, set_as_default=False) as own:
        try:
            yield own, True
        finally:
            # The workers are stopped next, at the end of the work or on a
            # stop: the connections to the scheduler and to each other that
            # they lose on the way, which they would log as errors on the
            # command's standard error (a heartbeat that fails as the
            # scheduler closes), are no news; the run reports itself.
            from . import _worker
            with contextlib.suppress(Exception):
                own.run(_worker.quiet)


def _markets(calendar, template, tz, mapping) -> dict[str, Market]:
    markets = {}
    if mapping is not None:
        markets = load_mapping(os.fspath(mapping)) if isinstance(mapping, (str, os.PathLike)) else dict(mapping)
    if calendar is not None or template is not None:
        markets.setdefault("*", market(calendar, template, tz))
    if not markets:
        raise ValueError("give a calendar and a session template, or a mapping file")
    return markets


def _no_ticks():
    import numpy as np
    return {"calendarDate": np.zeros(0, np.uint32), "time": np.zeros(0, np.uint32),
            "price": np.zeros(0), "volume": np.zeros(0)}


def _check_bars(freqs: list[str], info: dict | None, markets: dict[str, Market]) -> None:
    """Bad frequencies and information-bar options fail here, in the
    package's words, instead of in every task: each is read by the very
    call that the tasks make, on no ticks."""
    import vokutil
    mkt = next(iter(markets.values()))
    for freq in freqs:
        if not isinstance(freq, str):
            raise TypeError(f"freq: expected a name or duration string, not {type(freq).__name__}")
        vokutil.bars(_no_ticks(), freq=freq, calendar=mkt.calendar, template=mkt.template, summary=True)
    if info is not None:
        for name in ("ticks", "calendar", "template", "sessions", "tz", "timestamp_unit", "columns",
                     "output", "summary"):
            if name in info:
                raise ValueError(f"info_bars: {name} is the run's own option, not one of the bars'")
        vokutil.info_bars(_no_ticks(), calendar=mkt.calendar, template=mkt.template, summary=True, **info)


def _check_output(output: str, root: str | None, resume: bool):
    """Runs where the data is: refuses an output that overlaps the input or
    that already holds bars (unless resuming), makes it, and lists what an
    earlier run wrote there."""
    if root is not None and ds.nested(output, root):
        raise ValueError(f"{output}: the output must lie outside the tick dataset {root}")
    if not resume:
        if not ds.output_is_empty(output):
            raise ValueError(f"{output}: already holds files; give --resume to finish an earlier run "
                             "into it, or choose an empty directory")
        os.makedirs(output, exist_ok=True)
        return {}, 0
    os.makedirs(output, exist_ok=True)
    return ds.scan_output(output)


def _answer(fn, *args):
    """What ``fn`` gives, or the ValueError it raises: a refusal of the
    input is the run's to report, not a task's failure for the worker to log
    with its traceback."""
    try:
        return False, fn(*args)
    except ValueError as error:
        return True, error


def _on_worker(client, fn, *args):
    """Calls ``fn`` on a worker, where the data is, and raises on the client
    the ValueError it raises there."""
    refused, answer = client.submit(_answer, fn, *args, pure=False).result()
    if refused:
        raise answer
    return answer


def _absolute(path):
    """A path as the user typed it means it in this process's directory, not
    in a worker's."""
    return os.path.abspath(os.fspath(path)) if isinstance(path, (str, os.PathLike)) else path


def run(dataset: str | Iterable[ds.InputFile], output: str, *, freq: str | list[str] | None = None,
        calendar=None, template=None, tz: str | None = None, mapping=None,
        columns: dict[str, str] | None = None, timestamp_unit: str = "s", fill: bool = False,
        info_bars: dict | None = None,
        client=None, scheduler: str | None = None, workers: int | None = None,
        threads_per_worker: int = 1, resume: bool = False, strict: bool = False,
        progress: bool | None = None, files_per_task: int | None = None, read_once: bool = False,
        on_event: Callable[[str, object], None] | None = None) -> RunSummary:
    """Builds the bars of a hive-partitioned Parquet tick dataset
    (``instrument=X/date=YYYYMMDD/*.parquet``) into a Parquet bar dataset
    ``output/freq=F/instrument=X/date=TRADEDAY/part-0.parquet``.

    Parameters
    ----------
    dataset : the dataset's root directory, or InputFile entries (in any order).
    output : the bar dataset's root directory; empty or missing, or an
        earlier run's output with ``resume=True``.
    freq : a bar length as ``vokutil.bars`` takes it ("1m", "5m", "day",
        "1min", "90s", "1h", ...) or a list of them; each one's bars go
        under ``freq=F`` as given. All are built from one read of the files.
    fill : fill bars, as ``vokutil.bars(fill=True)`` over the whole history.
    info_bars : the keyword options of ``vokutil.info_bars`` (``clock``,
        ``threshold``, ``kind``, ``bars_per_day``, ...): information bars
        too, under ``clock=NAME`` (the clock, and the kind unless threshold:
        ``clock=volume``, ``clock=tick-imbalance``).
    calendar, template, tz : the market of every instrument (a Calendar or a
        calendar file path, a SessionTemplate or its text, a zone name for
        UTC timestamps); or ``mapping``: a mapping file path or a dict
        instrument -> Market, with "*" for the rest.
    columns, timestamp_unit : as for ``vokutil.bars`` (default unit "s").
    client : a ``distributed.Client`` to run on; else ``scheduler`` (an
        address) is connected to; else a local cluster of ``workers``
        processes (default: the cores this process may use) is started and
        stopped.
    resume : keep the trading days whose bars are already written at every
        frequency from the tick files they would be built from now (same
        paths, sizes and modification times), and build the rest.
    strict : stop at the first tick file that cannot be used instead of
        listing it in the summary and going on.
    progress : progress bars on standard error; default: when it is a terminal.
    read_once : with time bars cut into runs (fewer instruments than
        workers), read every tick file once: the runs carry their bar
        streams from one to the next instead of reading neighbouring files,
        and an instrument's runs fold one after the other. Fill bars are
        always built so.
    files_per_task : how many consecutive date files of one instrument one
        task owns. By default each instrument's whole history is one task
        when there are at least as many instruments as workers (every file is
        read once), and runs of 16 files otherwise (a run's neighbouring
        files are read by two tasks, unless ``read_once``). Fill bars carry
        their bar streams from run to run; information bars that carry
        state across trading days (and fill bars beside information bars)
        always take one task an instrument, and refuse this option.
    on_event : called on the client with ("day", (instrument, trading day,
        {frequency: bars})) for each trading day written and ("file",
        FileMeta) for each tick file, as their tasks finish.

    Returns
    -------
    RunSummary
    """
    started = time.perf_counter()
    freqs = [] if freq is None else [freq] if isinstance(freq, str) else list(freq)
    if len(set(freqs)) != len(freqs):
        raise ValueError("freq: give each frequency once")
    info = None if info_bars is None else dict(info_bars)
    if not freqs and info is None:
        raise ValueError("freq: give at least one frequency, or info_bars")
    if files_per_task is not None and files_per_task < 1:
        raise ValueError("files_per_task must be at least 1")
    # Time bars, fill bars included, are cut into runs that carry their bar
    # streams from one run to the next. Information bars have no stream to
    # carry: cut, their runs read neighbouring files, so those that carry
    # state across days (and fill bars beside them) take an instrument a task.
    carried = tasks.carried_by_tasks(bool(fill), info)
    if carried and files_per_task is not None:
        raise ValueError("files_per_task: " + ("fill bars beside information bars" if fill
                                               else "these information bars")
                         + " carry state from one trading day to the next, so each instrument's "
                         "history is one task")
    markets = _markets(_absolute(calendar), template, tz, _absolute(mapping))
    _check_bars(freqs, info, markets)
    if info is not None:
        freqs.append(tasks.info_label(info))
    output = _absolute(output)
    summary = RunSummary()
    run_id = uuid.uuid4().hex[:12]
    local = False
    try:
        with _client(client, scheduler, workers, threads_per_worker) as (cl, local):
            summary.workers = len(cl.scheduler_info()["workers"])
            summary.startup = time.perf_counter() - started
            root = None
            if isinstance(dataset, (str, os.PathLike)):
                root = _absolute(dataset)
                files = _on_worker(cl, ds.discover, root)
                if not files:
                    raise ValueError(f"{root}: no tick files (expected instrument=NAME/date=YYYYMMDD/*.parquet)")
            else:
                files = [ds.InputFile(f.instrument, f.date, _absolute(f.path)) for f in dataset]
            for name in sorted({f.instrument for f in files}):
                market_of(markets, name)
            done, summary.temp_files_removed = _on_worker(cl, _check_output, output, root, resume)
            size = dict(zip(files, _on_worker(cl, ds.sizes, [f.path for f in files])))
            if files_per_task is not None:
                per_task = files_per_task
            elif carried or len({f.instrument for f in files}) >= summary.workers:
                per_task = 0  # each instrument's whole history in one task
            else:
                per_task = DEFAULT_FILES_PER_TASK
            work = _Run(cl, files, markets, freqs, output, columns, timestamp_unit, strict, done,
                        summary, progress, on_event, per_task, run_id, fill=bool(fill), info=info, size=size,
                        read_once=bool(read_once))
            work.wait_on_stop = not local
            try:
                work.go()
            except BaseException:
                if not local:
                    # Another cluster's workers go on with the tasks they
                    # hold; their atomic writes finish or leave this run's
                    # temporary files, removed here as far as possible.
                    with contextlib.suppress(Exception):
                        cl.submit(ds.remove_temporaries, output, run_id, pure=False).result(timeout=30)
                raise
            # A worker that died while writing left a hidden temporary file
            # beside the partition that its task, run again, then wrote whole.
            summary.temp_files_removed += cl.submit(ds.remove_temporaries, output, run_id,
                                                    pure=False).result()
            worked = time.perf_counter()
    except BaseException as error:
        if local:
            # The local workers are stopped: what their interrupted writes
            # left is this machine's to remove.
            with contextlib.suppress(OSError):
                summary.temp_files_removed += ds.remove_temporaries(output, run_id)
        summary.seconds = time.perf_counter() - started
        with contextlib.suppress(AttributeError, TypeError):
            error.summary = summary  # the summary so far, which the command prints on a stop
        raise
    summary.seconds = time.perf_counter() - started
    summary.shutdown = time.perf_counter() - worked
    return summary


class _Run:
    def __init__(self, client, files, markets, freqs, output, columns, unit, strict, done,
                 summary, progress, on_event, files_per_task, run_id, *, fill=False, info=None, size=None,
                 read_once=False):
        self.client, self.freqs, self.output, self.run_id = client, freqs, output, run_id
        self.fill, self.info = fill, info
        self.columns, self.unit, self.strict = columns, unit, strict
        self.summary, self.on_event = summary, on_event
        seen: set[ds.InputFile] = set()
        for file in files:
            if file in seen:
                raise ValueError(f"{file.path}: given twice; its ticks would count twice")
            seen.add(file)
        self.progress = _Progress(sys.stderr.isatty() if progress is None else progress, len(files))
        by_instrument: dict[str, list] = {}
        for file in files:
            by_instrument.setdefault(file.instrument, []).append(file)
        previous: dict[str, dict[int, dict]] = {name: {} for name in by_instrument}
        for (name, day), have in done.items():
            if name in previous:
                previous[name][day] = have
        summary.instruments, summary.files = len(by_instrument), len(files)
        self.markets = {name: market_of(markets, name) for name in by_instrument}
        # One task per run of consecutive date files: it owns the trading
        # days from its first date to the next run's first date, and reads
        # beside its own files the neighbours that may hold ticks of those
        # days (the night before the first, the date after the last).
        self.tasks = []
        self.previous = previous
        # Instruments cut into runs of time bars: a chain of runs each, that
        # carries its bar streams (chain.py) instead of reading neighbours.
        self.chains: dict[str, list[tuple[list, int | None]]] = {}
        self.by_instrument = by_instrument
        for name, own in by_instrument.items():
            mkt = self.markets[name]
            chunks = _chunks(own, files_per_task)
            # Fill bars always carry their streams (else an instrument would
            # be one task); other time bars when asked to read each file
            # once: their folds run one after the other, where runs that
            # read neighbours build in parallel, which is faster wherever
            # reading a file again costs less than an instrument's bar
            # calls in a row (docs/PERFORMANCE.md). Timestamps read in a
            # zone: a run cannot check that their dates lie near their
            # files' without the library's zone rules, which the chain
            # needs (chain.py), so they go the other way.
            if (fill or read_once) and info is None and len(chunks) > 1 and mkt.tz is None:
                self.chains[name] = [(chunk, chunks[i + 1][0].date if i + 1 < len(chunks) else None)
                                     for i, chunk in enumerate(chunks)]
                continue
            self.tasks.extend(self._runs(name, own, chunks))
        self.size = size or {}
        self.per_task = files_per_task
        self.files = files
        self.infos: dict[str, dict] = {}  # an instrument's own options: its days' thresholds
        self._order(files)
        self.misfiled: list[tuple[str, str, int]] = []

    def _runs(self, name, own, chunks):
        """The tasks of one instrument that read beside each run of files
        its neighbours."""
        mkt = self.markets[name]
        out = []
        everything = sorted(own)
        for i, chunk in enumerate(chunks):
            first = chunk[0].date if i > 0 else None
            end = chunks[i + 1][0].date if i + 1 < len(chunks) else None
            low = tasks.reach(mkt, chunk[0].date)[0] if i > 0 else None
            mine = set(chunk)
            neighbours = [f for f in everything if f not in mine
                          and (low is None or f.date >= low) and (end is None or f.date <= end)]
            before = {day: have for day, have in self.previous[name].items()
                      if (first is None or day >= first) and (end is None or day < end)}
            out.append((name, chunk, neighbours, (first, end), before))
        return out

    def _order(self, files):
        # The largest tasks first (by the bytes of the files they read), so
        # that no large task starts last and leaves the other workers idle
        # at the end; among equals, earlier dates first, then the order of
        # the files given.
        size = self.size
        where = {file: i for i, (_, chunk, _, _, _) in enumerate(self.tasks) for file in chunk}
        given = list(dict.fromkeys(where[file] for file in files if file in where))
        dates = sorted({file.date for file in files})
        rank = {date: i for i, date in enumerate(dates)}
        self.priority = {}
        for i in given:
            _, chunk, neighbours, _, _ = self.tasks[i]
            self.priority[i] = sum(size.get(f, 0) for f in chunk + neighbours)
        self.order = sorted(given, key=lambda i: (-self.priority[i], rank[self.tasks[i][1][0].date]))

    def go(self):
        from distributed import as_completed
        self.futures = {}
        self.completed = as_completed(loop=self.client.loop)
        for name, runs in self.chains.items():
            self._submit_chain(name, runs)
        # The results of a chain are taken together once its last run is
        # written: a chain handed back is built again another way.
        held: dict[str, list] = {}
        try:
            if tasks.by_day_totals(self.info):
                self._day_thresholds()
            for i in self.order:
                self._submit(self.tasks[i], self.priority[i])
            for future in self.completed:
                name, kind, _ = self.futures.pop(future.key)
                result = future.result()
                if kind is None:
                    self._done(name, result)
                    continue
                held.setdefault(name, []).append((kind, result))
                if len(held[name]) < len(self.chains[name]):
                    continue
                results = [result for _, result in sorted(held.pop(name), key=lambda each: each[0])]
                if any(result.fallback for result in results):
                    self.summary.chains_handed_back += 1
                    own = self.by_instrument[name]
                    chunks = _chunks(own, 0 if self.fill else self.per_task)
                    for task in self._runs(name, own, chunks):
                        self._submit(task, 0)
                else:
                    for result in results:
                        self._done(name, result)
        except BaseException:
            # Cancelling releases the tasks not yet run; a task already
            # running finishes its atomic writes. On a cluster that outlives
            # the run, wait for those, so that nothing is written after it.
            left = [future for _, _, future in self.futures.values()]
            self.completed.clear()
            self.futures.clear()
            with contextlib.suppress(Exception):
                self.client.cancel(left)
                if self.wait_on_stop:
                    self._wait_for_running({str(future.key) for future in left})
            raise
        finally:
            self.progress.close()
        if self.misfiled:
            self._refuse_misfiled()

    def _day_thresholds(self):
        """The first pass of bars_per_day information bars cut into runs:
        each run's day totals, then each instrument's thresholds by day,
        which its runs are given instead of bars_per_day. An instrument with
        a file that cannot be used is built as one task over its history,
        which leaves out every day from the first the file feeds."""
        runs: dict[str, list] = {}
        for task in self.tasks:
            runs.setdefault(task[0], []).append(task)
        cut = [name for name, each in runs.items() if len(each) > 1]
        futures = {name: [self.client.submit(tasks.day_totals, name, chunk, neighbours, owned, self.markets[name],
                                             self.columns, self.unit, self.info, pure=False)
                          for _, chunk, neighbours, owned, _ in runs[name]] for name in cut}
        for name in cut:
            totals = self.client.gather(futures[name])
            if any(each is None for each in totals):
                own = self.by_instrument[name]
                runs[name] = self._runs(name, own, _chunks(own, 0))
                continue
            days = sorted(day for each in totals for day in each)
            self.infos[name] = tasks.with_day_thresholds(self.info, tasks.day_thresholds(days, self.info))
        self.tasks = [task for each in runs.values() for task in each]
        self._order(self.files)

    def _earlier(self, name, chunk):
        """The files before a run's own whose totals gave its days'
        thresholds (None where a run's bars depend on its files alone)."""
        if name not in self.infos:
            return None
        return [f for f in self.by_instrument[name] if f.date < chunk[0].date]

    def _submit(self, task, priority):
        name, chunk, neighbours, owned, before = task
        future = self.client.submit(tasks.build_chunk, name, chunk, neighbours, owned, self.markets[name],
                                    self.freqs, self.output, self.columns, self.unit, before,
                                    self.run_id, fill=self.fill, info=self.infos.get(name, self.info),
                                    earlier=self._earlier(name, chunk), priority=priority, pure=False)
        self.futures[future.key] = (name, None, future)
        self.completed.add(future)

    def _submit_chain(self, name, runs):
        """The chain of one instrument's runs: each run's files loaded at
        once, folded one run after the other into the streams the previous
        run carries, and its completed days written at once."""
        submit, carry = self.client.submit, None
        for i, (chunk, end) in enumerate(runs):
            # Loads and writes wait behind the folds, which the chain waits
            # on (above any task's bytes, by which the other tasks go).
            load = submit(chain.load_run, chunk, self.columns, priority=-i, pure=False)
            fold = submit(chain.fold_run, load, carry, name, self.markets[name], self.freqs, self.columns,
                          self.unit, end, self.previous[name], self.fill, priority=_FIRST - i, pure=False)
            carry = submit(chain.carry_of, fold, priority=_FIRST - i, pure=False)
            write = submit(chain.write_run, fold, name, self.output, self.run_id, priority=-i, pure=False)
            # Only the writes are held: each load, fold and carry is kept by
            # the cluster while a task still needs it, and released after.
            self.futures[write.key] = (name, i, write)
            self.completed.add(write)

    def _wait_for_running(self, keys: set[str], timeout: float = 60.0) -> None:
        """Waits until no worker still executes one of these tasks (a
        cancelled task that had started runs to its end)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            held = self.client.run(_executing)
            if not keys.intersection(key for found in held.values() for key in found):
                return
            time.sleep(0.05)

    def _done(self, name: str, result: tasks.ChunkResult):
        s = self.summary
        for meta in result.metas:
            self.progress.file_done()
            if meta.error:
                s.bad_files.append((meta.file.path, meta.error))
                if self.strict:
                    raise StrictError(f"{meta.file.path}: {meta.error}")
        for counts in [result.counts] if result.counts is not None else result.metas:
            s.ticks += counts.ticks
            s.left_out += counts.left_out
            s.unsorted += counts.unsorted
            for reason, n in counts.reasons.items():
                s.reasons[reason] = s.reasons.get(reason, 0) + n
        s.resumed_days += len(result.kept)
        for day, path in result.incomplete:
            s.incomplete.append((name, day, path))
        for stage, t in result.seconds.items():
            s.busy[stage] = s.busy.get(stage, 0.0) + t
        for day, counts in sorted(result.bars.items()):
            s.trading_days += 1
            for freq, n in counts.items():
                s.bars[freq] = s.bars.get(freq, 0) + n
            self.progress.day_done()
            if self.on_event:
                self.on_event("day", (name, day, counts))
        self.misfiled.extend((name, path, day) for path, day in result.misfiled)
        if self.on_event:
            for meta in result.metas:
                self.on_event("file", meta)

    def _refuse_misfiled(self):
        # The days were built without these ticks: take their bars away
        # again so that no incomplete partition is left looking finished.
        days = sorted({(name, day) for name, _, day in self.misfiled})
        self.client.submit(_remove_days, self.output, self.freqs, days, pure=False).result()
        name, path, day = self.misfiled[0]
        raise DatasetOrderError(
            f"{path}: holds ticks of trading day {day} of {name}, too far from its own date for that "
            f"day's task to read it; the date partitions do not hold the dates they are named for. "
            f"The bars of {', '.join(f'{n} {d}' for n, d in days)} were removed")


def _executing(dask_worker) -> list[str]:
    """The tasks a worker is executing, cancelled ones included."""
    return [str(key) for key, task in dask_worker.state.tasks.items()
            if task.state in ("executing", "long-running", "cancelled", "resumed")]


def _remove_days(output, freqs, days):
    for name, day in days:
        for freq in freqs:
            ds.remove_partition(output, freq, name, day)
