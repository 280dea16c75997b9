"""Dataset discovery, partition names, atomic writes and the mapping file."""

from __future__ import annotations

import os

import pytest

from vokutil.distributed import dataset as ds
from vokutil.distributed.dataset import InputFile


def touch(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"")


def test_discover_reads_hive_partitions_in_either_order(tmp_path):
    for rel in ["instrument=A/date=20240105/part-0.parquet", "instrument=A/date=20240104/b.parquet",
                "instrument=A/date=20240104/a.parquet", "date=2024-01-04/instrument=B%2FC/x.parquet",
                "instrument=A/date=20240104/_SUCCESS", "instrument=A/date=20240104/.x.parquet",
                "instrument=A/.hidden=1/date=20240104/y.parquet", "instrument=A/notes.parquet"]:
        touch(tmp_path / rel)
    found = [(f.instrument, f.date, os.path.relpath(f.path, tmp_path)) for f in ds.discover(str(tmp_path))]
    assert found == [
        ("A", 20240104, "instrument=A/date=20240104/a.parquet"),
        ("A", 20240104, "instrument=A/date=20240104/b.parquet"),
        ("A", 20240105, "instrument=A/date=20240105/part-0.parquet"),
        ("B/C", 20240104, "date=2024-01-04/instrument=B%2FC/x.parquet"),
    ]


@pytest.mark.parametrize("date", ["20240230", "2024013", "today", "2024-1-04"])
def test_discover_names_a_bad_date_partition(tmp_path, date):
    touch(tmp_path / "instrument=A" / f"date={date}" / "part-0.parquet")
    with pytest.raises(ValueError, match=f"date={date}.*'{date}' is not a date"):
        ds.discover(str(tmp_path))


@pytest.mark.parametrize("name", ["../../etc", "a/b", "..", "x=y"])
def test_partition_path_stays_inside_the_output(tmp_path, name):
    path = ds.partition_path(str(tmp_path), "1m", name, 20240104)
    assert os.path.realpath(path).startswith(str(tmp_path) + os.sep)
    assert len(os.path.relpath(path, tmp_path).split(os.sep)) == 4


def test_atomic_write_leaves_nothing_behind_a_failed_write(tmp_path):
    target = tmp_path / "p" / "part-0.parquet"

    def half_then_fail(temp):
        with open(temp, "wb") as f:
            f.write(b"half")
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        ds.write_atomic(str(target), half_then_fail)
    assert os.listdir(target.parent) == []
    ds.write_atomic(str(target), lambda temp: open(temp, "wb").write(b"old"))
    with pytest.raises(OSError):
        ds.write_atomic(str(target), half_then_fail)
    assert target.read_bytes() == b"old" and os.listdir(target.parent) == ["part-0.parquet"]


def test_scan_output_finds_finished_days_and_removes_temporaries(tmp_path):
    for freq, day in [("1m", 20240104), ("day", 20240104), ("1m", 20240105)]:
        touch(tmp_path / f"freq={freq}" / "instrument=A%2FB" / f"date={day}" / "part-0.parquet")
    touch(tmp_path / "freq=day" / "instrument=A%2FB" / "date=20240105" / ".tmp-1234-part-0.parquet")
    finished, done, removed = ds.scan_output(str(tmp_path), ["1m", "day"])
    assert finished == {("A/B", 20240104)}
    assert done[("A/B", 20240105)] == {"1m"}
    assert removed == 1 and not any(p.name.startswith(".tmp-") for p in tmp_path.rglob("*"))


def test_nested_directories(tmp_path):
    assert ds.nested(str(tmp_path / "a"), str(tmp_path / "a" / "b"))
    assert ds.nested(str(tmp_path / "a" / "b"), str(tmp_path / "a"))
    assert not ds.nested(str(tmp_path / "a"), str(tmp_path / "ab"))
