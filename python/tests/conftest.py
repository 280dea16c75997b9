"""Shared fixtures: seeded generators of ticks, bars, buffers and historical
blocks, and a runner of the kutil tool for the parity tests."""

from __future__ import annotations

import csv
import os
import struct
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest

SEC_BAR_FIELDS = ["tradeDate", "calendarDate", "time", "open", "high", "low", "close",
                  "volume", "flags", "firstSeq", "lastSeq"]
DAY_BAR_FIELDS = ["date", "open", "high", "low", "close", "volume"]


def pytest_report_header(config):
    return f"kutil: {os.environ.get('VOKUTIL_KUTIL', '(not given: parity tests skip)')}"


class Kutil:
    """Runs kutil on files in a test's own temporary directory."""

    def __init__(self, binary: str, directory: Path):
        self.binary = binary
        self.directory = directory

    def write_csv(self, name: str, header, rows) -> str:
        """A CSV file as kutil reads it; times of day with their six digits."""
        path = self.directory / name
        if "time" in header:
            at = list(header).index("time")
            rows = ([f"{v:06d}" if i == at else v for i, v in enumerate(row)] for row in rows)
        with open(path, "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(header)
            writer.writerows(rows)
        return str(path)

    def write_text(self, name: str, text: str) -> str:
        path = self.directory / name
        path.write_text(text)
        return str(path)

    def run(self, *args) -> subprocess.CompletedProcess:
        return subprocess.run([self.binary, *map(str, args)], capture_output=True, text=True,
                              cwd=self.directory, timeout=60)

    def table(self, *args) -> dict:
        """kutil's CSV output as numpy columns of the module's dtypes."""
        done = self.run(*args)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        header = lines[0].split(",")
        rows = [line.split(",") for line in lines[1:]]
        return {name: np.array([row[i] for row in rows]) for i, name in enumerate(header)}


@pytest.fixture
def kutil(tmp_path):
    binary = os.environ.get("VOKUTIL_KUTIL")
    if not binary:
        pytest.skip("VOKUTIL_KUTIL names no kutil binary (scripts/test.sh gives it)")
    return Kutil(binary, tmp_path)


def typed(columns: dict) -> dict:
    """Text columns of kutil's output in the module's dtypes; doubles parse exactly."""
    ints = {"tradeDate", "calendarDate", "time", "date", "flags", "firstSeq", "lastSeq",
            "startDate", "startTime", "endDate", "endTime"}
    return {name: (values.astype(np.int64) if name in ints else values.astype(np.float64))
            for name, values in columns.items()}


def assert_same_columns(actual: dict, expected: dict):
    """Every column equal, bit for bit for the doubles (NaN equal to NaN of the same bits)."""
    assert list(expected) == [name for name in actual if name in expected]
    for name, want in expected.items():
        got = np.asarray(actual[name])
        assert got.shape == want.shape, f"column {name}: {got.shape} rows, want {want.shape}"
        if got.dtype.kind == "f":
            assert np.array_equal(got.view(np.int64), np.asarray(want, np.float64).view(np.int64)), name
        else:
            assert np.array_equal(got.astype(np.int64), np.asarray(want).astype(np.int64)), name


def day_ticks(rng: np.random.Generator, trade_date: int, date: int, start: int, end: int,
              count: int) -> dict:
    """`count` ticks of one calendar date between hhmmss `start` and `end`, in time order."""
    def seconds(hhmmss):
        return hhmmss // 10000 * 3600 + hhmmss // 100 % 100 * 60 + hhmmss % 100
    s = np.sort(rng.integers(seconds(start), seconds(end), count))
    time = (s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60).astype(np.uint32)
    return {
        "tradeDate": np.full(count, trade_date, np.uint32),
        "calendarDate": np.full(count, date, np.uint32),
        "time": time,
        "price": np.round(100 + np.cumsum(rng.normal(0, 0.05, count)), 2),
        "volume": rng.integers(1, 50, count).astype(np.float64),
    }


def sec_bars_of(ticks: dict) -> dict:
    """One real second bar per tick, as the finest bars a coarsening starts from."""
    n = len(ticks["time"])
    price = ticks["price"]
    return {
        "tradeDate": ticks["tradeDate"], "calendarDate": ticks["calendarDate"],
        "time": ticks["time"], "open": price, "high": price + 0.01, "low": price - 0.01,
        "close": price, "volume": ticks["volume"], "flags": np.full(n, 0x10, np.int32),
        "firstSeq": np.arange(n, dtype=np.int32), "lastSeq": np.arange(n, dtype=np.int32),
    }


def buffer_entry(layout: int, *, first_seq=0, last_seq=0, open_=0, high=0, low=0, close=0,
                 volume=0, cum_volume=0, flag=" ", volume_base=10000) -> bytes:
    """One raw minute-tick entry from named fields (layout 50: integer prices)."""
    flag_byte = struct.pack("<b", ord(flag) if isinstance(flag, str) else flag)
    head = bytes(12) + struct.pack("<ii", first_seq, last_seq)
    if layout == 50:
        def parts(v):
            return int(v), int(round((v - int(v)) * volume_base))
        return (head + struct.pack("<iiii", open_, high, low, close)
                + struct.pack("<ii", *parts(volume)) + struct.pack("<ii", *parts(cum_volume))
                + flag_byte)
    return (head + struct.pack("<dddd", open_, high, low, close)
            + struct.pack("<ii", int(volume), int(cum_volume)) + flag_byte)


def hist_block(kind: str, records: list, *, size=None, start=0) -> tuple:
    """Header and data bytes of a historical block of day or second records."""
    packed = []
    for r in records:
        if kind == "day":
            packed.append(struct.pack("<iddddd", r["date"], r["open"], r["high"], r["low"],
                                      r["close"], r["volume"]))
        else:
            packed.append(struct.pack("<iiHddddd", r["tradeDate"], r["calendarDate"], r["hhmm"],
                                      r["open"], r["high"], r["low"], r["close"], r["volume"])
                          + struct.pack("<b", ord(r["flag"])))
    size = size or (len(packed[0]) if packed else 44)
    data = bytes(start * size) + b"".join(p.ljust(size, b"\0") for p in packed)
    header = bytes(61) + struct.pack("<ih", len(records), size) + bytes(8)
    return header, data


def in_threads(work, inputs: list) -> list:
    """work(input) for every input, each on a thread of its own, all at once."""
    results = [None] * len(inputs)

    def run(i):
        results[i] = work(inputs[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results
