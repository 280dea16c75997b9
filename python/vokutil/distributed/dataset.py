"""Hive-style datasets on disk: finding the tick files, naming the bar
partitions, and writing a partition so that it appears whole or not at all.
Inside the output nothing is reached through a symbolic link: every
directory of a partition is opened without following one."""

from __future__ import annotations

import contextlib
import datetime
import errno
import json
import os
import re
import socket
import stat
import uuid
from dataclasses import dataclass
from urllib.parse import quote, unquote


# A partition's bars are one file under this name. Temporary files are
# hidden (a dot first, which pyarrow.dataset, Spark and this module's readers
# all skip) and carry the runner's marker and the run's id, so that clean-up
# touches no file but the runner's own.
PART_NAME = "part-0.parquet"
_TEMP_PREFIX = ".vokutil-bars-"
_TEMP_NAME = re.compile(r"\.vokutil-bars-([0-9a-f]{12})-[0-9a-f]{32}\Z")
# The Parquet key-value metadata of a partition that lists the tick files
# it was built from, with their sizes and modification times.
SOURCES_KEY = b"vokutil.sources"
# A run's information bars go by this label beside its frequencies, and lie
# under clock=NAME where time bars lie under freq=F.
CLOCK_PREFIX = "clock:"


class UnseenPathError(ValueError):
    """A worker cannot see a path of the run (no shared file system there)."""


def unseen(path: str, what: str) -> UnseenPathError:
    return UnseenPathError(f"{path}: {what} is not there for the worker on {socket.gethostname()}; every "
                           "worker must see the dataset and the output at the same paths (a shared file system)")


def temp_prefix(run_id: str) -> str:
    """The start of the temporary names of the run ``run_id`` (12 hex digits)."""
    return f"{_TEMP_PREFIX}{run_id}-"


@dataclass(frozen=True, order=True)
class InputFile:
    """One Parquet file of a tick dataset: the instrument and calendar date of
    its partition (``instrument=X/date=YYYYMMDD``) and its path."""

    instrument: str
    date: int
    path: str


def parse_date(text: str, where: str) -> int:
    """yyyymmdd (or yyyy-mm-dd, as Spark writes a date column) as an integer
    yyyymmdd; a ValueError naming ``where`` for anything that is no date."""
    digits = text.replace("-", "") if len(text) == 10 and text[4] == "-" and text[7] == "-" else text
    if len(digits) == 8 and digits.isdigit():
        try:
            datetime.date(int(digits[:4]), int(digits[4:6]), int(digits[6:]))
            return int(digits)
        except ValueError:
            pass
    raise ValueError(f"{where}: '{text}' is not a date (yyyymmdd)")


def _hidden(name: str) -> bool:
    return name.startswith((".", "_"))


def discover(root: str) -> list[InputFile]:
    """Every Parquet file under ``root`` whose directories name an
    ``instrument=`` and a ``date=`` partition, in either order and with any
    other ``key=value`` levels; hidden files and directories (starting with
    ``.`` or ``_``) are skipped, as pyarrow.dataset does. Sorted by
    instrument, date and path."""
    if not os.path.isdir(root):
        raise ValueError(f"{root}: no such dataset directory")
    found = []
    folders: dict[str, tuple[str, str]] = {}
    for here, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not _hidden(d))
        keys, raw = {}, {}
        rel = os.path.relpath(here, root)
        for part in ([] if rel == "." else rel.split(os.sep)):
            key, sep, value = part.partition("=")
            if sep:
                keys[key] = unquote(value)
                raw[key] = part
        if "instrument" not in keys or "date" not in keys:
            continue
        # Two folders whose names decode to one instrument would merge two
        # instruments' ticks (or one instrument's twice) without a word.
        parts = rel.split(os.sep)
        folder = os.path.join(root, *parts[:parts.index(raw["instrument"]) + 1])
        known = folders.setdefault(keys["instrument"], (raw["instrument"], folder))
        if known[0] != raw["instrument"]:
            raise ValueError(f"{known[1]} and {folder}: both name instrument '{keys['instrument']}'; "
                             "rename one of them")
        date = parse_date(keys["date"], here)
        if not keys["instrument"]:
            raise ValueError(f"{here}: empty instrument name")
        for name in sorted(files):
            if not _hidden(name) and name.endswith(".parquet"):
                found.append(InputFile(keys["instrument"], date, os.path.join(here, name)))
    found.sort()
    return found


def partition_dir(output: str, freq: str, instrument: str, trade_date: int) -> str:
    """The directory of one (frequency, instrument, trading day) partition;
    ``freq`` "clock:NAME" names a run's information bars.
    Names are percent-encoded as Hive and Spark do, so no instrument name can
    reach outside ``output``."""
    key, name = ("clock", freq[len(CLOCK_PREFIX):]) if freq.startswith(CLOCK_PREFIX) else ("freq", freq)
    return os.path.join(
        output,
        key + "=" + quote(name, safe=""),
        "instrument=" + quote(instrument, safe=""),
        f"date={trade_date:08d}",
    )


def partition_path(output: str, freq: str, instrument: str, trade_date: int) -> str:
    return os.path.join(partition_dir(output, freq, instrument, trade_date), PART_NAME)


def _partition_names(freq: str, instrument: str, trade_date: int) -> list[str]:
    return os.path.relpath(partition_dir("", freq, instrument, trade_date)).split(os.sep)


def _open_output(output: str) -> int:
    try:
        return os.open(output, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except FileNotFoundError:
        raise unseen(output, "the output directory") from None


def _refuse_link(fd: int, name: str, path: str) -> None:
    """Refuses ``name`` in the open directory ``fd`` when it is a symbolic link."""
    try:
        info = os.lstat(name, dir_fd=fd)
    except FileNotFoundError:
        return
    if stat.S_ISLNK(info.st_mode):
        raise ValueError(f"{path}: is a symbolic link inside the output; the runner writes nothing "
                         "through one (remove it, or choose another output)")


def _open_partition(output: str, freq: str, instrument: str, trade_date: int, create: bool) -> int | None:
    """The open directory of a partition, reached from ``output`` without
    following a symbolic link at any level (a link is refused, naming it);
    None when it does not exist and ``create`` is false."""
    fd = _open_output(output)
    path = output
    try:
        for name in _partition_names(freq, instrument, trade_date):
            path = os.path.join(path, name)
            if create:
                with contextlib.suppress(FileExistsError):
                    os.mkdir(name, dir_fd=fd)
            try:
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=fd)
            except FileNotFoundError:
                if create:
                    raise
                return None
            except OSError as error:
                if error.errno not in (errno.ELOOP, errno.ENOTDIR):
                    raise
                _refuse_link(fd, name, path)
                raise ValueError(f"{path}: is not a directory; the output holds something else there") from None
            os.close(fd)
            fd = inner
        inner, fd = fd, -1
        return inner
    finally:
        if fd >= 0:
            os.close(fd)


# Partitions written together: their temporary files are flushed one after
# the other, then renamed. Bounded so that a task holds few files open.
WRITE_BATCH = 64


def write_partitions(output: str, parts, run_id: str) -> None:
    """Writes partitions atomically: ``parts`` is an iterable of (frequency,
    instrument, trading day, write), and ``write(file)`` writes one
    partition's bytes to a binary file. Each goes to a new hidden temporary
    file of the run ``run_id`` in its partition's directory; a batch of
    them is flushed to disk (each file's data, before any rename) and then
    renamed into place, so a partition's name holds a whole file or none,
    after a crash of the machine too. Flushing a batch together lets the
    disk take the files' data in one go instead of a flush between every
    two writes. No directory on the way and no partition file may be a
    symbolic link. When a write fails, the batch's temporary files are
    removed and the error raised; the partitions of earlier batches stay."""
    parts = iter(parts)
    while True:
        batch = [part for _, part in zip(range(WRITE_BATCH), parts)]
        if not batch:
            return
        _write_batch(output, batch, run_id)


def _write_batch(output: str, batch, run_id: str) -> None:
    open_files = []  # (directory fd, temporary name, file fd)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        for freq, instrument, trade_date, write in batch:
            fd = _open_partition(output, freq, instrument, trade_date, create=True)
            try:
                _refuse_link(fd, PART_NAME, partition_path(output, freq, instrument, trade_date))
                name = f"{temp_prefix(run_id)}{uuid.uuid4().hex}"
                handle = os.open(name, flags, 0o666, dir_fd=fd)
            except BaseException:
                os.close(fd)
                raise
            open_files.append((fd, name, handle))
            with os.fdopen(handle, "wb", closefd=False) as file:
                write(file)
        # Start every file's write-back before waiting for any, so that the
        # disk takes the batch together and fewer journal commits serve its
        # flushes (a third less time a file here). The flushes below are
        # what make the files safe; this only starts their work early.
        if hasattr(os, "posix_fadvise"):
            for _, _, handle in open_files:
                os.posix_fadvise(handle, 0, 0, os.POSIX_FADV_DONTNEED)
        for _, _, handle in open_files:
            os.fdatasync(handle)
        while open_files:
            fd, name, handle = open_files[0]
            os.replace(name, PART_NAME, src_dir_fd=fd, dst_dir_fd=fd)
            open_files.pop(0)
            os.close(handle)
            os.close(fd)
    finally:
        for fd, name, handle in open_files:
            with contextlib.suppress(OSError):
                os.unlink(name, dir_fd=fd)
            os.close(handle)
            os.close(fd)


def write_partition(output: str, freq: str, instrument: str, trade_date: int, write, run_id: str) -> None:
    """Writes one partition's file with ``write(file)``, as
    ``write_partitions`` writes each."""
    write_partitions(output, [(freq, instrument, trade_date, write)], run_id)


def remove_partition(output: str, freq: str, instrument: str, trade_date: int) -> bool:
    """Removes one partition's file, if there is one, without following a
    symbolic link; True when there was one."""
    fd = _open_partition(output, freq, instrument, trade_date, create=False)
    if fd is None:
        return False
    try:
        _refuse_link(fd, PART_NAME, partition_path(output, freq, instrument, trade_date))
        os.unlink(PART_NAME, dir_fd=fd)
        return True
    except FileNotFoundError:
        return False
    finally:
        os.close(fd)


def sizes(paths: list[str]) -> list[int]:
    """The size in bytes of each file (0 where it cannot be seen): what a
    run orders its tasks by."""
    out = []
    for path in paths:
        try:
            out.append(os.stat(path).st_size)
        except OSError:
            out.append(0)
    return out


def file_state(path: str) -> list:
    """What identifies the content of a tick file for --resume: its path,
    size and modification time (ns)."""
    info = os.stat(path)
    return [path, info.st_size, info.st_mtime_ns]


def output_is_empty(output: str) -> bool:
    """True when ``output`` does not exist or holds nothing but hidden entries."""
    if not os.path.exists(output):
        return True
    if not os.path.isdir(output):
        raise ValueError(f"{output}: exists and is not a directory")
    return not any(not _hidden(name) for name in os.listdir(output))


def _sources(path: str):
    """The tick files a partition records it was built from, or None when
    it records none (or cannot be read: then it is built again)."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    try:
        text = (pq.read_schema(path).metadata or {}).get(SOURCES_KEY)
        return [tuple(entry) for entry in json.loads(text)] if text else None
    except (OSError, ValueError, pa.ArrowException):
        return None


def scan_output(output: str) -> tuple[dict[tuple[str, int], dict[str, list | None]], int]:
    """What an earlier run left in ``output``: for each (instrument, trading
    day), its frequencies written and the tick files each records it was
    built from; and the number of temporary files of the runner's
    interrupted writes, which are removed (no run may be writing into
    ``output`` at the same time). A symbolic link anywhere inside the
    output is refused, naming it."""
    done: dict[tuple[str, int], dict[str, list | None]] = {}
    removed = remove_temporaries(output)
    for here, dirs, files in os.walk(output):
        dirs[:] = [d for d in dirs if not _hidden(d)]
        for name in dirs + [f for f in files if not _hidden(f)]:
            if os.path.islink(os.path.join(here, name)):
                raise ValueError(f"{os.path.join(here, name)}: is a symbolic link inside the output; the "
                                 "runner writes nothing through one (remove it, or choose another output)")
        if PART_NAME not in files:
            continue
        keys = {}
        for part in os.path.relpath(here, output).split(os.sep):
            key, sep, value = part.partition("=")
            if sep:
                keys[key] = unquote(value)
        label = keys.get("freq", CLOCK_PREFIX + keys["clock"] if "clock" in keys else None)
        if label is not None and {"instrument", "date"} <= keys.keys():
            key = (keys["instrument"], parse_date(keys["date"], here))
            done.setdefault(key, {})[label] = _sources(os.path.join(here, PART_NAME))
    return done, removed


def remove_temporaries(output: str, run_id: str | None = None) -> int:
    """Removes the temporary files that the runner's interrupted writes (a
    killed worker or run) left in ``output``: those of the run ``run_id``,
    or of any run; and counts them. No other file is touched, and no task
    may be writing into ``output`` meanwhile."""
    removed = 0
    for here, dirs, files in os.walk(output):
        dirs[:] = [d for d in dirs if not _hidden(d)]
        for name in files:
            found = _TEMP_NAME.match(name)
            if found and (run_id is None or found[1] == run_id):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(here, name))
                    removed += 1
    return removed


def nested(a: str, b: str) -> bool:
    """True when one of two directories is the other or lies inside it, as
    the paths read or as the directories they reach through symbolic links."""
    def inside(x: str, y: str) -> bool:
        return x == y or x.startswith(y.rstrip(os.sep) + os.sep)

    pairs = ((os.path.abspath(a), os.path.abspath(b)), (os.path.realpath(a), os.path.realpath(b)))
    return any(inside(x, y) or inside(y, x) for x, y in pairs)
