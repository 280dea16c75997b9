"""Hive-style datasets on disk: finding the tick files, naming the bar
partitions, and writing a partition so that it appears whole or not at all."""

from __future__ import annotations

import contextlib
import datetime
import os
import uuid
from dataclasses import dataclass
from urllib.parse import quote, unquote

# A partition's bars are one file under this name; temporary files start with
# a dot, which pyarrow.dataset, Spark and this module's readers all skip.
PART_NAME = "part-0.parquet"
_TEMP_PREFIX = ".tmp-"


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
    for here, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not _hidden(d))
        keys = {}
        rel = os.path.relpath(here, root)
        for part in ([] if rel == "." else rel.split(os.sep)):
            key, sep, value = part.partition("=")
            if sep:
                keys[key] = unquote(value)
        if "instrument" not in keys or "date" not in keys:
            continue
        date = parse_date(keys["date"], here)
        if not keys["instrument"]:
            raise ValueError(f"{here}: empty instrument name")
        for name in sorted(files):
            if not _hidden(name) and name.endswith(".parquet"):
                found.append(InputFile(keys["instrument"], date, os.path.join(here, name)))
    found.sort()
    return found


def partition_dir(output: str, freq: str, instrument: str, trade_date: int) -> str:
    """The directory of one (frequency, instrument, trading day) partition.
    Names are percent-encoded as Hive and Spark do, so no instrument name can
    reach outside ``output``."""
    return os.path.join(
        output,
        "freq=" + quote(freq, safe=""),
        "instrument=" + quote(instrument, safe=""),
        f"date={trade_date:08d}",
    )


def partition_path(output: str, freq: str, instrument: str, trade_date: int) -> str:
    return os.path.join(partition_dir(output, freq, instrument, trade_date), PART_NAME)


def _fsync_dir(path: str) -> None:
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_atomic(path: str, write) -> None:
    """Calls ``write(temp_path)`` for a temporary name in the directory of
    ``path``, flushes the file to disk and renames it to ``path``. A reader
    sees either the old file or the whole new one; a task that is retried
    after a crash replaces the file instead of adding a second one, and a
    crash leaves at most a hidden temporary file."""
    directory = os.path.dirname(path)
    os.makedirs(directory, exist_ok=True)
    temp = os.path.join(directory, f"{_TEMP_PREFIX}{uuid.uuid4().hex}-{os.path.basename(path)}")
    try:
        write(temp)
        fd = os.open(temp, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    _fsync_dir(directory)


def output_is_empty(output: str) -> bool:
    """True when ``output`` does not exist or holds nothing but hidden entries."""
    if not os.path.exists(output):
        return True
    if not os.path.isdir(output):
        raise ValueError(f"{output}: exists and is not a directory")
    return not any(not _hidden(name) for name in os.listdir(output))


def scan_output(output: str, freqs: list[str]) -> tuple[set[tuple[str, int]], dict, int]:
    """What an earlier run left in ``output``: the (instrument, trading day)
    partitions finished at every frequency in ``freqs``, the finished
    frequencies of each partition, and the number of temporary files of
    interrupted writes, which are removed (no run may be writing into
    ``output`` at the same time)."""
    done: dict[tuple[str, int], set[str]] = {}
    removed = remove_temporaries(output)
    for here, dirs, files in os.walk(output):
        dirs[:] = [d for d in dirs if not _hidden(d)]
        if PART_NAME not in files:
            continue
        keys = {}
        for part in os.path.relpath(here, output).split(os.sep):
            key, sep, value = part.partition("=")
            if sep:
                keys[key] = unquote(value)
        if {"freq", "instrument", "date"} <= keys.keys():
            key = (keys["instrument"], parse_date(keys["date"], here))
            done.setdefault(key, set()).add(keys["freq"])
    finished = {key for key, have in done.items() if set(freqs) <= have}
    return finished, done, removed


def remove_temporaries(output: str) -> int:
    """Removes the temporary files that interrupted writes (a killed worker
    or run) left in ``output``, and counts them; no task may be writing
    into ``output`` meanwhile."""
    removed = 0
    for here, dirs, files in os.walk(output):
        dirs[:] = [d for d in dirs if not _hidden(d)]
        for name in files:
            if name.startswith(_TEMP_PREFIX):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(here, name))
                    removed += 1
    return removed


def nested(a: str, b: str) -> bool:
    """True when one of two directories is the other or lies inside it."""
    a, b = os.path.realpath(a), os.path.realpath(b)
    return a == b or a.startswith(b + os.sep) or b.startswith(a + os.sep)
