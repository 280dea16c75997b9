"""Dataset discovery, partition names, atomic writes and the mapping file."""

from __future__ import annotations

import os

import pytest

from vokutil.distributed import dataset as ds
from vokutil.distributed.dataset import InputFile
from vokutil.distributed.mapping import MAX_TEXT_BYTES, load_mapping
from vokutil.parquet import write_atomic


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
    target.parent.mkdir()

    def half_then_fail(file):
        file.write(b"half")
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        write_atomic(str(target), half_then_fail)
    assert os.listdir(target.parent) == []
    write_atomic(str(target), lambda file: file.write(b"old"), flush=True)
    with pytest.raises(OSError):
        write_atomic(str(target), half_then_fail)
    assert target.read_bytes() == b"old" and os.listdir(target.parent) == ["part-0.parquet"]


def _files(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


def test_a_failed_write_leaves_no_partition_of_its_batch_and_no_temporary_file(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    ds.write_partition(str(out), "1m", "A", 20240104, lambda file: file.write(b"old"), "0" * 12)

    def half_then_fail(file):
        file.write(b"half")
        raise OSError("disk full")

    batch = [("1m", "A", 20240104, lambda file: file.write(b"new")),
             ("5m", "A", 20240104, lambda file: file.write(b"new")),
             ("1m", "A", 20240105, half_then_fail)]
    with pytest.raises(OSError, match="disk full"):
        ds.write_partitions(str(out), batch, "0" * 12)
    assert _files(out) == ["freq=1m/instrument=A/date=20240104/part-0.parquet"]
    assert (out / "freq=1m/instrument=A/date=20240104/part-0.parquet").read_bytes() == b"old"


def test_partitions_beyond_one_batch_are_all_written(tmp_path):
    days = [20240101 + i for i in range(28)] + [20240201 + i for i in range(28)] + [20240301 + i for i in range(28)]
    assert len(days) > ds.WRITE_BATCH
    ds.write_partitions(str(tmp_path), [("1m", "A", day, lambda file, day=day: file.write(str(day).encode()))
                                        for day in days], "0" * 12)
    assert _files(tmp_path) == sorted(f"freq=1m/instrument=A/date={day}/part-0.parquet" for day in days)
    assert all((tmp_path / f"freq=1m/instrument=A/date={day}/part-0.parquet").read_text() == str(day)
               for day in days)


def test_scan_output_finds_written_days_and_removes_only_the_runners_temporaries(tmp_path):
    for freq, day in [("1m", 20240104), ("day", 20240104), ("1m", 20240105)]:
        touch(tmp_path / f"freq={freq}" / "instrument=A%2FB" / f"date={day}" / "part-0.parquet")
    here = tmp_path / "freq=day" / "instrument=A%2FB" / "date=20240105"
    ours = here / f".vokutil-bars-{'1' * 12}-{'a' * 32}"
    theirs = [here / ".tmp-notes", here / f".vokutil-bars-{'1' * 12}-notes", tmp_path / ".tmp-1234-part-0.parquet"]
    for path in [ours, *theirs]:
        touch(path)
    done, removed = ds.scan_output(str(tmp_path))
    assert sorted(done) == [("A/B", 20240104), ("A/B", 20240105)]
    assert done[("A/B", 20240105)] == {"1m": None}  # no record of its sources: built again
    assert removed == 1 and not ours.exists() and all(path.exists() for path in theirs)


def test_temporaries_of_another_run_are_kept_until_a_resume(tmp_path):
    mine, other = (tmp_path / f".vokutil-bars-{run}-{'b' * 32}" for run in ("a" * 12, "c" * 12))
    touch(mine), touch(other)
    assert ds.remove_temporaries(str(tmp_path), "a" * 12) == 1
    assert not mine.exists() and other.exists()


@pytest.mark.parametrize("where", ["freq=1m", "freq=1m/instrument=A", "freq=1m/instrument=A/date=20240104",
                                   "freq=1m/instrument=A/date=20240104/part-0.parquet"])
def test_symbolic_links_inside_the_output_are_refused(tmp_path, where):
    # A link anywhere on a partition's way would make the runner write (or,
    # resuming, remove) outside the output: into the tick dataset, say.
    outside = tmp_path / "ticks"
    (outside / "part-0.parquet").parent.mkdir(parents=True)
    (outside / "part-0.parquet").write_bytes(b"ticks")
    output = tmp_path / "out"
    link = output / where
    link.parent.mkdir(parents=True, exist_ok=True)
    link.symlink_to(outside / "part-0.parquet" if where.endswith(".parquet") else outside)
    with pytest.raises(ValueError, match=f"{link}: is a symbolic link inside the output"):
        ds.write_partition(str(output), "1m", "A", 20240104, lambda file: file.write(b"bars"), "0" * 12)
    with pytest.raises(ValueError, match=f"{link}: is a symbolic link inside the output"):
        ds.remove_partition(str(output), "1m", "A", 20240104)
    with pytest.raises(ValueError, match=f"{link}: is a symbolic link inside the output"):
        ds.scan_output(str(output))
    assert (outside / "part-0.parquet").read_bytes() == b"ticks" and os.listdir(outside) == ["part-0.parquet"]


def test_instrument_names_that_decode_alike_are_refused(tmp_path):
    for folder in ("instrument=a b", "instrument=a%20b"):
        touch(tmp_path / folder / "date=20240104" / "part-0.parquet")
    with pytest.raises(ValueError, match=r"instrument=a b and .*instrument=a%20b: both name instrument 'a b'"):
        ds.discover(str(tmp_path))


def test_nested_directories(tmp_path):
    assert ds.nested(str(tmp_path / "a"), str(tmp_path / "a" / "b"))
    assert ds.nested(str(tmp_path / "a" / "b"), str(tmp_path / "a"))
    assert not ds.nested(str(tmp_path / "a"), str(tmp_path / "ab"))


def test_nesting_is_seen_through_symbolic_links_both_ways(tmp_path):
    (tmp_path / "ticks").mkdir()
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "link").symlink_to(tmp_path / "ticks")    # the input reached through the output
    (tmp_path / "ticks" / "link").symlink_to(tmp_path / "out")    # the output reached through the input
    cases = [(tmp_path / "out" / "link", tmp_path / "out"), (tmp_path / "ticks", tmp_path / "ticks" / "link"),
             (tmp_path / "ticks", tmp_path / "out" / "link" / "bars")]
    for dataset, output in cases:
        assert ds.nested(str(output), str(dataset)), (dataset, output)
    assert not ds.nested(str(tmp_path / "out"), str(tmp_path / "ticks"))


def test_a_mapping_file_with_a_byte_order_mark_is_read(tmp_path):
    (tmp_path / "cal.csv").write_text("weekend,Sat,Sun\n")
    (tmp_path / "mapping.csv").write_bytes(b"\xef\xbb\xbfinstrument,calendar,template\n*,cal.csv,09:00-10:15\n")
    assert list(load_mapping(str(tmp_path / "mapping.csv"))) == ["*"]


@pytest.mark.parametrize("mapping,calendar,message", [
    (None, "/dev/zero", "/dev/zero: the calendar file is not a regular file"),
    (b"\xff\xfe" * 8, None, "mapping.csv:1: not UTF-8 text"),
    (b"instrument,calendar,template\n*,cal.csv,09:00-10:15\n", b"x" * (MAX_TEXT_BYTES + 1),
     "cal.csv: the calendar file holds 67108865 bytes, more than"),
    (b"instrument,calendar,template\n*,cal.csv,09:00-10:15\n", b"\x1b[2J" + b"y" * 400 + b"\n", r"\\x1b\[2J"),
])
def test_text_files_are_bounded_and_their_text_is_not_echoed_raw(tmp_path, mapping, calendar, message):
    path = tmp_path / "mapping.csv"
    if mapping is None:
        path.write_text(f"instrument,calendar,template\n*,{calendar},09:00-10:15\n")
    else:
        path.write_bytes(mapping)
        if calendar is not None:
            (tmp_path / "cal.csv").write_bytes(calendar)
    with pytest.raises(ValueError, match=message) as raised:
        load_mapping(str(path))
    assert len(str(raised.value)) < 400


@pytest.mark.parametrize("missing", ["dask", "distributed", "tqdm"])
def test_without_the_extra_the_import_error_says_what_to_install(missing):
    import subprocess
    import sys
    code = f"import sys; sys.modules[{missing!r}] = None\nimport vokutil.distributed"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert f"ImportError: vokutil.distributed needs {missing}" in done.stderr
    assert "pip install 'vokutil[distributed]'" in done.stderr


def test_the_task_reader_reads_each_file_as_read_file_does(tmp_path):
    # Files of one instrument in two layouts, in turn: the reader picks each
    # layout's tick columns once and reads the later files of that layout
    # straight; a file without a date column takes its partition's date.
    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq
    from vokutil.distributed import tasks

    layouts = [
        lambda n: {"calendarDate": pa.array(np.full(n, 20240104, np.uint32)), "Time": pa.array(np.arange(n, dtype=np.uint32)),
                   "LastPrice": pa.array(np.arange(n, dtype=np.float64)), "volume": pa.array(np.ones(n)),
                   "note": pa.array(["x"] * n)},
        lambda n: {"volume": pa.array(np.ones(n, dtype=np.int64)), "LastPrice": pa.array(np.arange(n, dtype=np.int32)),
                   "time": pa.array(np.arange(n, dtype=np.uint32))},
    ]
    files = []
    for i, date in enumerate([20240104, 20240105, 20240108, 20240109]):
        path = tmp_path / f"date={date}" / "part-0.parquet"
        path.parent.mkdir()
        pq.write_table(pa.table(layouts[i % 2](5 + i)), path)
        files.append(InputFile("A", date, str(path)))
    columns = {"price": "LastPrice"}
    tasks.Reader._picked.clear()
    reader = tasks.Reader(columns)
    for f in files:
        got, want = reader(f), tasks.read_file(f, columns)
        assert got.equals(want), f.path
    assert len(tasks.Reader._picked) == 2
    # A later task of the same process: the columns picked are kept.
    assert tasks.Reader(columns)(files[2]).equals(tasks.read_file(files[2], columns))
    assert len(tasks.Reader._picked) == 2
