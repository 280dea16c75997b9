"""Which calendar, session template and time zone each instrument trades on."""

from __future__ import annotations

import csv
import io
import os
import stat
from dataclasses import dataclass

import vokutil

DEFAULT = "*"
# Mapping and calendar files are read whole: more than this is no such file
# (a device, a log given by mistake), refused before it is read.
MAX_TEXT_BYTES = 64 << 20


def _check_text_file(path: str, what: str) -> None:
    """Refuses what is no regular file of a bounded size before it is read whole."""
    try:
        info = os.stat(path)
    except OSError as error:
        raise ValueError(f"{path}: cannot read the {what}: {error.strerror}") from None
    if not stat.S_ISREG(info.st_mode):
        raise ValueError(f"{path}: the {what} is not a regular file")
    if info.st_size > MAX_TEXT_BYTES:
        raise ValueError(f"{path}: the {what} holds {info.st_size} bytes, more than the {MAX_TEXT_BYTES} "
                         "a file of its kind may")


def _excerpt(message: str, limit: int = 200) -> str:
    """A message that may quote a file's text, with what cannot be printed
    escaped and cut to ``limit`` characters."""
    text = message.encode("unicode_escape", "backslashreplace").decode("ascii")
    return text if len(text) <= limit else text[:limit] + "..."


def _load_calendar(path: str) -> vokutil.Calendar:
    _check_text_file(path, "calendar file")
    try:
        return vokutil.Calendar.load(path)
    except ValueError as error:
        raise ValueError(_excerpt(str(error))) from None


@dataclass(frozen=True)
class Market:
    """The trading rules of one instrument: its calendar, its session
    template and the exchange's time zone (None when the ticks already carry
    exchange-local calendar dates and times of day)."""

    calendar: vokutil.Calendar
    template: vokutil.SessionTemplate
    tz: str | None = None


def market(calendar, template, tz=None) -> Market:
    """A Market from objects or from a calendar file path and a template text."""
    if isinstance(calendar, (str, os.PathLike)):
        calendar = _load_calendar(os.fspath(calendar))
    if isinstance(template, str):
        template = vokutil.SessionTemplate.parse(template)
    if calendar is None or template is None:
        raise ValueError("a market needs both a calendar and a session template")
    return Market(calendar, template, tz or None)


def load_mapping(path: str) -> dict[str, Market]:
    """Reads a mapping file: CSV with the header
    ``instrument,calendar,template,tz`` (tz may be left empty or out), one
    instrument a line, ``*`` for every instrument not named. Calendar paths
    are relative to the mapping file. Each calendar file is loaded once."""
    base = os.path.dirname(os.path.abspath(path))
    calendars: dict[str, vokutil.Calendar] = {}
    result: dict[str, Market] = {}
    _check_text_file(path, "mapping file")
    try:
        with open(path, "rb") as handle:
            raw = handle.read(MAX_TEXT_BYTES + 1)
    except OSError as error:
        raise ValueError(f"{path}: cannot read the mapping file: {error.strerror}") from None
    if len(raw) > MAX_TEXT_BYTES:
        raise ValueError(f"{path}: the mapping file holds more than the {MAX_TEXT_BYTES} bytes it may")
    try:
        text = raw.decode("utf-8-sig")  # a byte-order mark, as editors on Windows write, is no field
    except UnicodeDecodeError as error:
        line = raw[:error.start].count(b"\n") + 1
        raise ValueError(f"{path}:{line}: not UTF-8 text") from None
    with io.StringIO(text, newline="") as handle:
        reader = csv.reader(handle, skipinitialspace=True)
        header = [name.strip().lower() for name in next(reader, [])]
        if header[:3] != ["instrument", "calendar", "template"] or header[3:] not in ([], ["tz"]):
            raise ValueError(f"{path}:1: the header must be instrument,calendar,template[,tz]")
        for row in reader:
            where = f"{path}:{reader.line_num}"
            if not row or (len(row) == 1 and not row[0].strip()) or row[0].startswith("#"):
                continue
            if len(row) != len(header):
                raise ValueError(f"{where}: {len(row)} fields, expected {len(header)}")
            instrument, calendar_path, template = (field.strip() for field in row[:3])
            tz = row[3].strip() if len(row) > 3 else ""
            if not instrument:
                raise ValueError(f"{where}: empty instrument")
            if instrument in result:
                raise ValueError(f"{where}: instrument '{instrument}' is mapped twice")
            full = os.path.join(base, calendar_path)
            try:
                if full not in calendars:
                    calendars[full] = _load_calendar(full)
                result[instrument] = Market(calendars[full], vokutil.SessionTemplate.parse(template), tz or None)
            except (ValueError, OSError) as error:
                raise ValueError(f"{where}: {error}") from None
    if not result:
        raise ValueError(f"{path}: the mapping file names no instrument")
    return result


def market_of(markets: dict[str, Market], instrument: str) -> Market:
    found = markets.get(instrument, markets.get(DEFAULT))
    if found is None:
        raise ValueError(f"instrument '{instrument}' has no calendar: the mapping names neither it nor '*'")
    return found
