"""vokutil.parquet.read_ticks(..., stream=s): each record batch folded into a
BarStream as it is decoded gives the bars of one vokutil.bars call over the
whole file."""

from __future__ import annotations

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import vokutil
from conftest import assert_same_columns

NIGHT = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
FIELDS = ["tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume", "flags"]
CALENDAR = vokutil.Calendar(holidays=[20240313])
# The ticks fall at every second of the day, breaks included, on purpose.
pytestmark = pytest.mark.filterwarnings("ignore:most ticks were left out")


def history(seed: int, days: int = 5, per_day: int = 400) -> dict:
    """Ticks in time order at random seconds of every calendar day from Monday
    2024-03-11 (breaks, the holiday and the weekend too)."""
    rng = np.random.default_rng(seed)
    dates, times = [], []
    start = np.datetime64("2024-03-11")
    for d in range(days):
        seconds = np.sort(rng.integers(0, 86400, per_day))
        dates += [int(str(start + d).replace("-", ""))] * per_day
        times += [int(s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60) for s in seconds]
    n = len(dates)
    return {"calendarDate": np.array(dates, np.uint32), "time": np.array(times, np.uint32),
            "price": 100 + rng.integers(-40, 40, n) / 4, "volume": rng.integers(0, 20, n).astype(np.float64)}


def write(tmp_path, ticks: dict, name: str = "ticks.parquet", row_group_size: int = 173) -> str:
    """A Parquet file of many small row groups, so that a slot's ticks fall
    into two record batches."""
    path = str(tmp_path / name)
    pq.write_table(pa.table(ticks), path, row_group_size=row_group_size)
    return path


def numpy_of(bars) -> dict:
    if isinstance(bars, dict):
        return bars
    if isinstance(bars, pa.Table):
        return {k: bars[k].to_numpy() for k in bars.column_names}
    if type(bars).__module__.startswith("pandas"):
        return {k: bars[k].to_numpy() for k in bars.columns}
    return {k: bars[k].to_numpy() for k in bars.columns}  # polars


def joined(*parts) -> dict:
    parts = [numpy_of(p) for p in parts]
    return {k: np.concatenate([p[k] for p in parts]) for k in FIELDS}


@pytest.mark.parametrize("freq, fill", [("1m", False), ("1m", True), ("5m", False), ("90s", True),
                                        ("day", False)])
def test_the_bars_of_one_call_over_the_file(tmp_path, freq, fill):
    ticks = history(7)
    path = write(tmp_path, ticks)
    whole, counts = vokutil.bars(vokutil.parquet.read_ticks(path), freq=freq, calendar=CALENDAR, template=NIGHT,
                                 fill=fill, output="numpy", summary=True)
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq=freq, fill=fill, output="numpy")
    folded = vokutil.parquet.read_ticks(path, stream=stream)
    if not fill:  # the batches closed all but the open bar, which finish gives
        assert folded["close"].size == whole["close"].size - 1
    assert_same_columns(joined(folded, stream.finish()), {k: whole[k] for k in FIELDS})
    summary = stream.summary
    shared = [k for k in counts.__dataclass_fields__ if k in summary]
    assert "used" in shared and "ticks" in shared
    assert {k: summary[k] for k in shared} == {k: getattr(counts, k) for k in shared}


@pytest.mark.parametrize("output", ["arrow", "numpy", "pandas", "polars"])
def test_the_bars_come_in_the_streams_kind(tmp_path, output):
    pytest.importorskip({"arrow": "pyarrow", "numpy": "numpy", "pandas": "pandas", "polars": "polars"}[output])
    ticks = history(11, days=2)
    path = write(tmp_path, ticks)
    whole = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=NIGHT, output="numpy")
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output=output)
    folded = vokutil.parquet.read_ticks(path, stream=stream)
    assert type(folded) is type(stream.finish())
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output=output)
    assert_same_columns(joined(vokutil.parquet.read_ticks(path, stream=stream), stream.finish()),
                        {k: whole[k] for k in FIELDS})


def test_a_stream_carried_over_files_of_consecutive_days(tmp_path):
    # The open bar of the first file stays in the stream, so a slot whose
    # ticks the two files share is one bar.
    ticks = history(3)
    cut = np.searchsorted(ticks["calendarDate"], 20240313) + 5
    first = write(tmp_path, {k: v[:cut] for k, v in ticks.items()}, "a.parquet")
    second = write(tmp_path, {k: v[cut:] for k, v in ticks.items()}, "b.parquet")
    whole = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=NIGHT, output="numpy")
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy")
    parts = [vokutil.parquet.read_ticks(p, stream=stream) for p in (first, second)]
    assert_same_columns(joined(*parts, stream.finish()), {k: whole[k] for k in FIELDS})


def test_utc_time_stamps_and_a_filter(tmp_path):
    ticks = history(5, days=3)
    local = np.array([f"{d}T{t:06d}" for d, t in zip(ticks["calendarDate"], ticks["time"])])
    stamps = (np.array([np.datetime64(f"{s[:4]}-{s[4:6]}-{s[6:8]}T{s[9:11]}:{s[11:13]}:{s[13:]}") for s in local])
              - np.timedelta64(8, "h")).astype("datetime64[s]").astype(np.int64)
    table = {"timestamp": stamps, "price": ticks["price"], "volume": ticks["volume"]}
    path = write(tmp_path, table)
    import pyarrow.compute as pc

    keep = pc.field("volume") > 3
    read = vokutil.parquet.read_ticks(path, filter=keep)
    whole = vokutil.bars(read, freq="1m", calendar=CALENDAR, template=NIGHT, tz="Asia/Shanghai", output="numpy")
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", tz="Asia/Shanghai", output="numpy")
    folded = vokutil.parquet.read_ticks(path, filter=keep, stream=stream)
    assert_same_columns(joined(folded, stream.finish()), {k: whole[k] for k in FIELDS})


def test_a_file_without_ticks_gives_no_bars(tmp_path):
    empty = {k: v[:0] for k, v in history(1, days=1).items()}
    path = write(tmp_path, empty)
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="arrow")
    bars = vokutil.parquet.read_ticks(path, stream=stream)
    assert isinstance(bars, pa.Table) and bars.num_rows == 0
    assert stream.summary["ticks"] == 0


def test_stream_must_be_a_bar_stream(tmp_path):
    path = write(tmp_path, history(1, days=1))
    with pytest.raises(TypeError, match="stream: pass a vokutil.BarStream"):
        vokutil.parquet.read_ticks(path, stream=object())


def test_the_benchmark_checks_its_bars():
    """Its smoke run: the streamed bars of its file equal vokutil.bars before
    anything is timed (the figures are in docs/PERFORMANCE.md)."""
    import subprocess
    import sys
    from pathlib import Path

    bench = Path(__file__).resolve().parents[2] / "bench" / "python" / "bench_parquet_stream.py"
    done = subprocess.run([sys.executable, str(bench), "--smoke"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "streamed bars equal vokutil.bars" in done.stdout
