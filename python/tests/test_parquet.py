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


def test_write_bars_replaces_the_target_only_when_complete(tmp_path):
    path = tmp_path / "bars.parquet"
    bars = vokutil.bars(TICKS, freq="1m", template="09:00-10:00", columns={"price": "LastPrice"})
    for kind in ("arrow", "pandas", "polars", "numpy"):
        table = vokutil.bars(TICKS, freq="1m", template="09:00-10:00", columns={"price": "LastPrice"},
                             output=kind)
        vokutil.parquet.write_bars(table, path)
        assert pq.read_table(path).equals(bars)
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
