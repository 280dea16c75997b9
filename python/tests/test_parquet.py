"""Ticks from Parquet files and directories; bars written atomically."""

from __future__ import annotations

import doctest
import os

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq
import pytest

import vokutil
import vokutil.parquet

TICKS = pa.table({"CalendarDate": np.full(6, 20240314, np.uint32),
                  "time": np.array([90000, 90010, 90100, 90110, 90200, 90210], np.uint32),
                  "LastPrice": [10.0, 10.5, 10.25, 10.0, 9.75, 9.5],
                  "volume": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "venue": ["x"] * 6})


def test_read_ticks_projects_the_tick_columns_of_a_directory(tmp_path):
    for i in range(3):
        pq.write_table(TICKS.slice(2 * i, 2), tmp_path / f"part{i}.parquet")
    table = vokutil.parquet.read_ticks(tmp_path, columns={"price": "LastPrice"})
    assert sorted(table.schema.names) == ["CalendarDate", "LastPrice", "time", "volume"]
    assert table.num_rows == 6
    bars = vokutil.bars(table.sort_by("time"), freq="1m", template="09:00-10:00",
                        columns={"price": "LastPrice"}, output="numpy")
    assert bars["close"].tolist() == [10.5, 10.0, 9.5]


def test_read_ticks_filters_and_names_missing_columns(tmp_path):
    path = tmp_path / "ticks.parquet"
    pq.write_table(TICKS, path)
    assert vokutil.parquet.read_ticks(path, filter=pc.field("time") >= 90100).num_rows == 4
    assert vokutil.parquet.read_ticks(path, columns=["time"]).schema.names == ["time"]
    with pytest.raises(ValueError, match="holds no column price"):
        vokutil.parquet.read_ticks(path, columns=["price"])


def _many_row_groups(rows: int, seed: int) -> pa.Table:
    """Ticks of one day in time order, with columns of every layout the reader meets."""
    rng = np.random.default_rng(seed)
    seconds = np.sort(rng.integers(9 * 3600, 10 * 3600, rows))
    time = (seconds // 3600 * 10000 + seconds % 3600 // 60 * 100 + seconds % 60).astype(np.uint32)
    later_nulls = [None if i >= rows - 3 else float(i) for i in range(rows)]
    return pa.table({
        "calendarDate": np.full(rows, 20240314, np.uint32), "time": time,
        "price": np.round(10 + np.cumsum(rng.normal(0, 0.1, rows)), 2),
        "volume": rng.integers(1, 9, rows).astype(np.float64),
        "stamp": pa.array(seconds * 10**9, pa.timestamp("ns", tz="Asia/Shanghai")),
        "sequence": pa.array(np.arange(rows, dtype=np.int16)),
        "bid": pa.array(later_nulls, pa.float64()),
        "venue": pa.array(["x", "y"] * (rows // 2)),
    })


@pytest.mark.parametrize("files, row_group", [(1, 7), (1, 10_000), (3, 5)])
def test_read_ticks_gives_the_rows_of_a_plain_read_and_the_same_bars(tmp_path, files, row_group):
    ticks = _many_row_groups(60, seed=files * row_group)
    for i, part in enumerate(np.array_split(np.arange(60), files)):
        pq.write_table(ticks.slice(int(part[0]), len(part)), tmp_path / f"part{i}.parquet",
                       row_group_size=row_group)
    plain = pq.read_table(tmp_path)
    for columns in (None, ticks.schema.names):
        table = vokutil.parquet.read_ticks(tmp_path, columns=columns)
        names = table.schema.names
        assert table.equals(plain.select(names), check_metadata=True)
        # Columns of numbers without nulls come back in one chunk each, in the types of the file.
        assert [table.column(n).num_chunks for n in names if n in TICK_COLUMNS_OF_NUMBERS] == \
            [1] * len(set(names) & set(TICK_COLUMNS_OF_NUMBERS))
    chunked = pa.Table.from_batches(plain.select(["calendarDate", "time", "price", "volume"]).to_batches(max_chunksize=4))
    assert chunked.column("price").num_chunks > 1
    want = vokutil.bars(chunked, freq="1m", template="09:00-10:00", output="numpy")
    got = vokutil.bars(vokutil.parquet.read_ticks(tmp_path), freq="1m", template="09:00-10:00",
                       output="numpy")
    assert want.keys() == got.keys()
    for name in want:
        np.testing.assert_array_equal(got[name], want[name], err_msg=name)


TICK_COLUMNS_OF_NUMBERS = ("calendarDate", "time", "price", "volume", "stamp", "sequence")


def test_columns_are_joined_from_sliced_chunks_and_nulls_keep_their_chunks():
    values = pa.array(np.arange(20, dtype=np.int64))
    with_null = pa.array([7, None], pa.int64())
    cases = [  # (chunks, chunks in the result)
        ([values.slice(3, 5), values.slice(0, 2), values.slice(12, 8)], 1),
        ([values.slice(3, 5), with_null, values.slice(12, 8)], 3),
        ([with_null, values.slice(1, 4)], 2),
    ]
    for chunks, count in cases:
        column = vokutil.parquet._Column(pa.field("x", pa.int64()), sum(map(len, chunks)))
        for chunk in chunks:
            column.add(chunk)
        joined = column.array()
        assert joined.equals(pa.chunked_array(chunks)), chunks
        assert joined.num_chunks == count, chunks


def test_write_bars_replaces_the_target_only_when_complete(tmp_path):
    path = tmp_path / "bars.parquet"
    bars = vokutil.bars(TICKS, freq="1m", template="09:00-10:00", columns={"price": "LastPrice"})
    for kind in ("arrow", "pandas", "polars", "numpy"):
        table = vokutil.bars(TICKS, freq="1m", template="09:00-10:00", columns={"price": "LastPrice"},
                             output=kind)
        vokutil.parquet.write_bars(table, path)
        # The numpy output holds the library's columns alone, without the datetime.
        assert pq.read_table(path).equals(bars if kind != "numpy" else bars.drop_columns(["timestamp"]))
    before = path.read_bytes()
    with pytest.raises(Exception):
        vokutil.parquet.write_bars(pa.table({"x": [1]}), path, compression="no-such-codec")
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["bars.parquet"]


@pytest.mark.parametrize("module", ["vokutil._day", "vokutil._ladder", "vokutil._bars"])
def test_docstring_examples_hold(module):
    import importlib

    failures, attempted = doctest.testmod(importlib.import_module(module), globs={"vokutil": vokutil},
                                          optionflags=doctest.NORMALIZE_WHITESPACE)
    assert failures == 0 and attempted > 0
