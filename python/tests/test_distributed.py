"""The Dask runner against one process on the same ticks, with real worker
processes: night sessions cut by date files, any order of the files, a
worker killed midway, a whole run stopped and resumed, unusable files."""

from __future__ import annotations

import importlib
import logging
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

import vokutil
from vokutil.distributed import DatasetOrderError, StrictError, discover, market, run
from vokutil.distributed import tasks

ROOT = Path(__file__).resolve().parents[2]
FREQS = ["1m", "day"]
# Thursday 4 January 2024 to Monday 15 January: a weekend, then a holiday on
# Monday the 8th, so Tuesday's trading day opens on Friday evening and takes
# ticks from the Friday and Saturday files.
START, CALENDAR_DAYS, HOLIDAY = 20240104, 12, 20240108


def _generator():
    bench = str(ROOT / "bench" / "distributed")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    return importlib.import_module("generate")


@pytest.fixture(scope="module")
def data(tmp_path_factory):
    made = _generator().generate(str(tmp_path_factory.mktemp("market")), instruments=3, start=START,
                                 calendar_days=CALENDAR_DAYS, ticks_per_day=400, seed=7,
                                 holidays=[HOLIDAY])
    made["market"] = market(made["calendar"], made["template"])
    return made


@pytest.fixture(scope="module", autouse=True)
def scratch(tmp_path_factory):
    """Dask's scratch space for every cluster of these tests, the local
    clusters of the commands they start included, in their own directory."""
    path = str(tmp_path_factory.mktemp("dask-scratch"))
    before = os.environ.get("DASK_TEMPORARY_DIRECTORY")
    os.environ["DASK_TEMPORARY_DIRECTORY"] = path
    with dask.config.set({"temporary-directory": path}):
        yield path
    if before is None:
        del os.environ["DASK_TEMPORARY_DIRECTORY"]
    else:
        os.environ["DASK_TEMPORARY_DIRECTORY"] = before


@pytest.fixture(scope="module")
def cluster(scratch):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", local_directory=scratch,
                                  silence_logs=logging.ERROR) as c, \
            distributed.Client(c, set_as_default=False) as client:
        yield c, client


def reference(files, mkt, freqs=FREQS):
    """The bars one process makes from each instrument's files joined in
    date order, and its counts of ticks left out by reason."""
    out, left_out = {}, {}
    by_instrument = {}
    for f in sorted(files):
        by_instrument.setdefault(f.instrument, []).append(tasks.read_file(f, None))
    for name, tables in by_instrument.items():
        ticks = pa.concat_tables(tables)
        for freq in freqs:
            bars, summary = vokutil.bars(ticks, freq=freq, calendar=mkt.calendar, template=mkt.template,
                                         summary=True)
            for day in pc.unique(bars.column("tradeDate")).to_pylist():
                out[(freq, name, day)] = bars.filter(pc.equal(bars.column("tradeDate"), day))
        for reason in tasks.REASONS:
            left_out[reason] = left_out.get(reason, 0) + getattr(summary, reason)
    return out, left_out


def written(output, temporaries=False):
    """Every partition of a bar dataset, read back, by (frequency or
    "clock:NAME", instrument, trading day); hidden temporary files of
    interrupted writes are skipped where ``temporaries`` allows them."""
    out = {}
    for path in Path(output).rglob("*"):
        if path.is_file():
            if temporaries and path.name.startswith(".vokutil-bars-"):
                continue
            assert path.name == "part-0.parquet", f"stray file {path}"
            keys = dict(part.split("=", 1) for part in path.relative_to(output).parent.parts)
            label = keys["freq"] if "freq" in keys else "clock:" + keys["clock"]
            out[(label, keys["instrument"], int(keys["date"]))] = pq.read_table(path)
    return out


def same_table(a, b):
    """Equal bit for bit: same schema and values, a NaN where the other has
    the same NaN (which Table.equals never takes as equal)."""
    if a.schema != b.schema or a.num_rows != b.num_rows:
        return False
    for x, y in zip(a.columns, b.columns):
        if pa.types.is_floating(x.type):
            if not np.array_equal(x.to_numpy().view(np.int64), y.to_numpy().view(np.int64)):
                return False
        elif not x.equals(y):
            return False
    return True


def assert_same(actual, expected):
    assert sorted(actual) == sorted(expected)
    for key, table in expected.items():
        assert same_table(actual[key], table), key


@pytest.fixture(scope="module")
def one_process(data):
    return reference(discover(data["ticks"]), data["market"])


@pytest.fixture(scope="module")
def expected(one_process):
    return one_process[0]


def test_fixture_has_night_sessions_over_file_boundaries(expected):
    # Tuesday the 9th after the weekend and the holiday opens on Friday's
    # evening and runs over midnight into Saturday's file.
    dates = set(expected[("1m", "I0000", 20240109)].column("calendarDate").to_pylist())
    assert {20240105, 20240106, 20240109} <= dates
    assert not any(day in (20240106, 20240107, HOLIDAY) for _, _, day in expected)


@pytest.mark.parametrize("order,files_per_task,read_once", [
    ("sorted", 16, False), ("sorted", 1, False), ("reversed", 3, False), ("shuffled", 1, False),
    ("shuffled", 2, False),
    # Runs that carry their bar streams instead of reading neighbours.
    ("sorted", 1, True), ("reversed", 3, True), ("shuffled", 2, True)])
def test_same_bars_as_one_process_in_any_order(data, expected, one_process, cluster, tmp_path, order,
                                               files_per_task, read_once):
    files = discover(data["ticks"])
    if order == "reversed":
        files.reverse()
    elif order == "shuffled":
        random.Random(3).shuffle(files)
    summary = run(files, str(tmp_path / "out"), freq=FREQS, calendar=data["market"].calendar,
                  template=data["market"].template, client=cluster[1], progress=False,
                  files_per_task=files_per_task, read_once=read_once)
    assert_same(written(tmp_path / "out"), expected)
    assert summary.ticks == data["count"]
    assert summary.reasons == one_process[1]
    assert summary.left_out == sum(summary.reasons.values()) > 0
    assert summary.bars == {freq: sum(t.num_rows for (f, _, _), t in expected.items() if f == freq)
                            for freq in FREQS}
    assert summary.trading_days == len(expected) // len(FREQS)
    # Runs of files that carry their bar streams read no file as a
    # neighbour, nor check one apart from the bars' own pass.
    assert summary.chains_handed_back == 0
    if read_once:
        assert summary.busy["check"] == 0


@pytest.mark.parametrize("fill", [False, True])
def test_ticks_out_of_order_across_runs_equal_one_process(data, cluster, tmp_path, fill):
    # A tick of Tuesday the 9th's night filed in the 10th's file, before the
    # last ticks of the 9th's file: one call over the whole history sorts it
    # into place, a stream would fold it late. The instrument is built again
    # by reading neighbouring files (fill bars: its whole history at once).
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    path = ticks / "instrument=I0001" / "date=20240110" / "part-0.parquet"
    table = pq.read_table(path)
    early = pa.table({"calendarDate": pa.array([20240109], pa.uint32()), "time": pa.array([213000], pa.uint32()),
                      "price": [1.0], "volume": [7.0]}).cast(table.schema)
    pq.write_table(pa.concat_tables([early, table]), path)
    mkt = data["market"]
    summary = run(str(ticks), str(tmp_path / "out"), freq=FREQS, fill=fill, mapping=data["mapping"],
                  client=cluster[1], progress=False, files_per_task=3, read_once=True)
    expected = {}
    for freq in FREQS:
        for (name, day), bars in in_one_process(ticks, lambda t: vokutil.bars(
                t, freq=freq, calendar=mkt.calendar, template=mkt.template, fill=fill)).items():
            expected[(freq, name, day)] = bars
    assert_same(written(tmp_path / "out"), expected)
    assert summary.chains_handed_back == 1
    assert summary.ticks == data["count"] + 1
    assert summary.trading_days == len(expected) // len(FREQS)


def test_date_from_the_partition_and_mapped_columns(data, expected, cluster, tmp_path):
    # Files without a calendar-date column, prices under another name: the
    # date comes from the date= directory, the column from the mapping.
    ticks = tmp_path / "ticks"
    for f in discover(data["ticks"]):
        if f.instrument == "I0000":
            table = pq.read_table(f.path).drop_columns(["calendarDate"]).rename_columns(
                ["time", "LastPrice", "volume"])
            target = ticks / os.path.relpath(f.path, data["ticks"])
            target.parent.mkdir(parents=True)
            pq.write_table(table, target)
    run(str(ticks), str(tmp_path / "out"), freq=FREQS, mapping=data["mapping"], client=cluster[1],
        columns={"price": "LastPrice"}, progress=False, files_per_task=2)
    assert_same(written(tmp_path / "out"), {k: t for k, t in expected.items() if k[1] == "I0000"})


def test_worker_killed_midway(data, expected, cluster, tmp_path):
    local, client = cluster
    killed = []

    def kill_one(kind, _):
        # Kill a worker process by its own pid once the first file is read
        # (its pieces now live in that worker's memory or the other's).
        if kind == "file" and not killed:
            nanny = next(iter(local.workers.values()))
            killed.append(nanny.process.pid)
            os.kill(nanny.process.pid, signal.SIGKILL)

    run(data["ticks"], str(tmp_path / "out"), freq=FREQS, mapping=data["mapping"], client=client,
        progress=False, on_event=kill_one, files_per_task=2)
    assert killed
    assert_same(written(tmp_path / "out"), expected)
    client.wait_for_workers(2, timeout=30)
    assert killed[0] not in client.run(os.getpid).values()


def _command(*args):
    return [str(Path(sys.executable).with_name("vokutil-bars")), *map(str, args)]


USAGE_ERRORS = [
    # (extra arguments, output already holds a file, what the message must say)
    pytest.param([], True, "give --resume", id="output-not-empty"),
    pytest.param(["--freq", "7q"], False, "--freq: bar length '7q': unknown unit", id="bad-freq"),
    pytest.param(["--column", "price=nope"], False, "--column price=nope: the input holds no column 'nope'",
                 id="column-not-there"),
    pytest.param(["--clock", "volume"], False, "--threshold: give a threshold", id="clock-without-threshold"),
    pytest.param(["--clock", "tick", "--threshold", "ewma", "--h-min", "1"], False,
                 "--bar-span: --threshold ewma needs --bar-span, --trade-span, --initial-trades", id="ewma-in-part"),
    pytest.param(["--clock", "tick", "--scope", "week"], False, "--scope: 'week' is not one of", id="bad-scope"),
    pytest.param(["--fill", "--clock", "volume", "--threshold", "2000", "--files-per-task", "2"], False,
                 "--files-per-task: fill bars beside information bars carry state", id="fill-and-info-cut-into-runs"),
]


@pytest.mark.parametrize("extra, occupied, said", USAGE_ERRORS)
def test_command_usage_errors_are_one_clean_message(data, tmp_path, extra, occupied, said):
    out = tmp_path / "out"
    if occupied:
        out.mkdir()
        (out / "notes.txt").write_text("mine\n")
    freq = [] if "--freq" in extra else ["--freq", "1m"]
    done = subprocess.run(_command(data["ticks"], out, *freq, *extra, "--mapping", data["mapping"],
                                   "--workers", "1", "--no-progress"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 2, done.stderr
    everything = done.stdout + done.stderr
    assert said in everything
    assert "Traceback" not in everything and "Compute Failed" not in everything, done.stderr
    assert "columns=" not in everything and "columns:" not in everything
    assert [line for line in done.stderr.splitlines() if line.strip()] == \
        [line for line in done.stderr.splitlines() if line.startswith("vokutil-bars: ")]
    if occupied:
        assert [p.name for p in out.iterdir()] == ["notes.txt"]


@pytest.mark.parametrize("python, command", [
    ("missing column price; the input holds time (give columns={...} to map other names)",
     "missing column price; the input holds time (give --column NAME=SOURCE to map other names)"),
    ("column timestamp: epoch values read in ns fall outside 1971 to 2200; they are plausible in us: "
     "give timestamp_unit='us'",
     "column timestamp: epoch values read in ns fall outside 1971 to 2200; they are plausible in us: "
     "give --timestamp-unit us"),
    ("no tick fell in a trading session; check calendar=, template= and tz=",
     "no tick fell in a trading session; check --calendar and --template (or --mapping) and --tz"),
    ("freq: unknown frequency '7q'", "--freq: unknown frequency '7q'"),
    ("give freq='1m'", "give --freq '1m'"),
    ("file freq: x, and trade_date=", "file freq: x, and trade_date="),
])
def test_command_messages_name_its_options(python, command):
    from vokutil.distributed.cli import _option_words
    assert _option_words(python) == command


def test_stopped_run_resumes(data, expected, tmp_path):
    out = tmp_path / "out"
    args = [data["ticks"], out, "--freq", ",".join(FREQS), "--mapping", data["mapping"],
            "--workers", "1", "--files-per-task", "1", "--no-progress"]
    log = open(tmp_path / "log", "w")
    first = subprocess.Popen(_command(*args), stdout=log, stderr=log, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        # Stop once a trading day is written at both frequencies (one worker
        # writes them one after the other).
        while (len(list(out.rglob("part-0.parquet"))) < 3 and first.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.002)
    finally:
        # The whole run, its local cluster included: the process group it leads.
        os.killpg(first.pid, signal.SIGKILL)
        first.wait()
    left = written(out, temporaries=True)
    assert 0 < len(left) < len(expected), "the run was not stopped midway"
    for key, table in left.items():
        assert table.equals(expected[key]), key

    refused = subprocess.run(_command(*args), capture_output=True, text=True, timeout=120)
    assert refused.returncode == 2 and "--resume" in refused.stderr

    resumed = subprocess.run(_command(*args, "--resume"), capture_output=True, text=True, timeout=120)
    assert resumed.returncode == 0, resumed.stderr
    # Exactly the days written at every frequency are kept; the rest are built.
    whole = {(name, day) for _, name, day in left if all((f, name, day) in left for f in FREQS)}
    found = re.search(r"trading days +(\d+) built, (\d+) already done", resumed.stdout)
    assert found, resumed.stdout
    assert (int(found[1]), int(found[2])) == (len(expected) // len(FREQS) - len(whole), len(whole))
    assert_same(written(out), expected)


def test_command_on_an_existing_cluster(data, expected, cluster, tmp_path):
    done = subprocess.run(_command(data["ticks"], tmp_path / "out", "--freq", "1m", "--freq", "day",
                                   "--mapping", data["mapping"], "--scheduler", cluster[0].scheduler_address,
                                   "--files-per-task", "2", "--no-progress"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "on 2 workers" in done.stdout
    assert_same(written(tmp_path / "out"), expected)


BAD = ("I0001", 20240110)
# The trading days whose reach holds the damaged file's date: Tuesday the
# 9th (whose reach opens on Thursday the 4th, before the weekend and the
# holiday) to Friday the 12th, whose night opens on the 11th's evening.
FED = [20240109, 20240110, 20240111, 20240112]


def _damage(path, how):
    if how == "not parquet":
        path.write_bytes(b"PAR1 not a parquet file")
        return
    table = pq.read_table(path)
    column = table.schema.get_field_index("price")
    if how == "nan price":
        prices = table.column("price").to_pylist()
        prices[len(prices) // 2] = float("nan")
        table = table.set_column(column, "price", pa.array(prices))
    elif how == "strings for prices":
        table = table.set_column(column, "price", pa.array([str(p) for p in table.column("price").to_pylist()]))
    pq.write_table(table, path)


@pytest.fixture
def damaged(data, tmp_path):
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    bad = ticks / f"instrument={BAD[0]}" / f"date={BAD[1]}" / "part-0.parquet"
    _damage(bad, "not parquet")
    return ticks, bad


def _mend(data, ticks, bad):
    shutil.copy(Path(data["ticks"]) / os.path.relpath(bad, ticks), bad)


# With 3 files a task the damaged file is the first of its task's run, read
# as a neighbour by the task before (or, reading each file once, folded
# after the streams the run before handed on); with 16 it lies inside one run.
@pytest.mark.parametrize("how,files_per_task,read_once", [
    ("not parquet", 3, False), ("nan price", 3, False), ("strings for prices", 3, False), ("nan price", 16, False),
    ("not parquet", 3, True), ("nan price", 3, True), ("strings for prices", 3, True), ("nan price", 16, True)])
def test_an_unusable_file_leaves_out_every_day_it_feeds_and_resume_mends_it(data, expected, cluster, tmp_path,
                                                                             how, files_per_task, read_once):
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    bad = ticks / f"instrument={BAD[0]}" / f"date={BAD[1]}" / "part-0.parquet"
    _damage(bad, how)
    out = tmp_path / "out"
    options = dict(freq=FREQS, mapping=data["mapping"], client=cluster[1], progress=False,
                   files_per_task=files_per_task, read_once=read_once)
    summary = run(str(ticks), str(out), **options)
    assert [path for path, _ in summary.bad_files] == [str(bad)]
    assert sorted(summary.incomplete) == [(BAD[0], day, str(bad)) for day in FED]
    left_out = {key for key in expected if (key[1], key[2]) in {(BAD[0], day) for day in FED}}
    assert len(left_out) == len(FED) * len(FREQS)
    assert_same(written(out), {key: table for key, table in expected.items() if key not in left_out})

    _mend(data, ticks, bad)
    resumed = run(str(ticks), str(out), resume=True, **options)
    assert_same(written(out), expected)
    assert not resumed.bad_files and not resumed.incomplete
    # Only the days whose reach holds the mended file were built again.
    assert resumed.trading_days == len(FED) and resumed.resumed_days == len(expected) // len(FREQS) - len(FED)


def test_unusable_file_is_reported_and_the_command_exits_3(data, damaged, tmp_path):
    ticks, bad = damaged
    done = subprocess.run(_command(ticks, tmp_path / "out", "--freq", "1m", "--calendar", data["calendar"],
                                   "--template", data["template"], "--workers", "2", "--files-per-task", "3",
                                   "--no-progress"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stderr
    assert f"unreadable: {bad}" in done.stdout
    for day in FED:
        assert f"incomplete, not written: {BAD[0]} {day} (needs {bad})" in done.stdout
    assert "Traceback" not in done.stderr


@pytest.mark.parametrize("read_once", [False, True])
@pytest.mark.parametrize("how", ["not parquet", "nan price"])
def test_strict_stops_and_leaves_only_complete_days(data, expected, cluster, tmp_path, how, read_once):
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    bad = ticks / f"instrument={BAD[0]}" / f"date={BAD[1]}" / "part-0.parquet"
    _damage(bad, how)
    out = tmp_path / "out"
    options = dict(freq=FREQS, mapping=data["mapping"], client=cluster[1], progress=False, files_per_task=3,
                   read_once=read_once)
    with pytest.raises(StrictError, match=str(bad)):
        run(str(ticks), str(out), strict=True, **options)
    left = written(out)
    for key, table in left.items():
        assert key[1:] not in {(BAD[0], day) for day in FED}, key
        assert table.equals(expected[key]), key
    _mend(data, ticks, bad)
    run(str(ticks), str(out), resume=True, **options)
    assert_same(written(out), expected)


def test_resume_builds_again_the_days_of_a_changed_file(data, expected, cluster, tmp_path):
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    out = tmp_path / "out"
    options = dict(freq=FREQS, mapping=data["mapping"], client=cluster[1], progress=False, files_per_task=3)
    run(str(ticks), str(out), **options)
    changed = ticks / f"instrument={BAD[0]}" / f"date={BAD[1]}" / "part-0.parquet"
    table = pq.read_table(changed)
    pq.write_table(table.slice(0, table.num_rows // 2), changed)
    resumed = run(str(ticks), str(out), resume=True, **options)
    assert resumed.trading_days == len(FED)
    assert_same(written(out), reference(discover(str(ticks)), data["market"])[0])


def test_resume_builds_again_every_day_whose_threshold_a_changed_file_fed(data, cluster, tmp_path):
    # bars_per_day in runs of three files: a day's threshold comes from the
    # totals of the days before it, so a file cut in half changes the bars
    # of days far beyond its reach, which --resume must build again.
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    out = tmp_path / "out"
    info = dict(clock="volume", bars_per_day=6, lookback=3, initial_threshold=700.0)
    options = dict(info_bars=info, mapping=data["mapping"], client=cluster[1], progress=False, files_per_task=3)
    run(str(ticks), str(out), **options)
    changed = ticks / f"instrument={BAD[0]}" / "date=20240105" / "part-0.parquet"
    table = pq.read_table(changed)
    pq.write_table(table.slice(0, table.num_rows // 2), changed)
    resumed = run(str(ticks), str(out), resume=True, **options)
    mkt = data["market"]
    expected = in_one_process(ticks, lambda t: vokutil.info_bars(t, calendar=mkt.calendar, template=mkt.template,
                                                                 **info))
    first = tasks.days_fed(mkt, 20240105)[0]
    assert resumed.trading_days == len([day for name, day in expected if name == BAD[0] and day >= first])
    assert_same(under(written(out), "clock:volume"), expected)


@pytest.mark.parametrize("files_per_task", [1, 16])
def test_ticks_filed_far_from_their_date_are_refused(data, cluster, tmp_path, files_per_task):
    # Thursday's ticks filed again under a date a week later: the task that
    # builds Thursday does not read that file, so Thursday's bars would lack
    # them (or, read by one task, would hold them where one process would).
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    late = ticks / "instrument=I0002" / "date=20240112" / "part-1.parquet"
    shutil.copy(ticks / "instrument=I0002" / "date=20240104" / "part-0.parquet", late)
    out = tmp_path / "out"
    with pytest.raises(DatasetOrderError, match=str(late)):
        run(str(ticks), str(out), freq="1m", mapping=data["mapping"], client=cluster[1], progress=False,
            files_per_task=files_per_task)
    for day in (20240104, 20240105):
        assert not (out / "freq=1m" / "instrument=I0002" / f"date={day}" / "part-0.parquet").exists()
    assert (out / "freq=1m" / "instrument=I0001" / "date=20240104" / "part-0.parquet").exists()


def test_a_file_given_twice_is_refused(data, cluster, tmp_path):
    files = discover(data["ticks"])
    with pytest.raises(ValueError, match=f"{files[4].path}: given twice"):
        run(files + [files[4]], str(tmp_path / "out"), freq="1m", mapping=data["mapping"],
            client=cluster[1], progress=False)


def test_output_inside_the_dataset_is_refused(data, cluster):
    with pytest.raises(ValueError, match="outside the tick dataset"):
        run(data["ticks"], os.path.join(data["ticks"], "bars"), freq="1m", mapping=data["mapping"],
            client=cluster[1], progress=False)


@pytest.mark.parametrize("mapping,options,message", [
    (None, ["--freq", "7q"], "7q"),
    ("instrument,calendar\n", [], "mapping.csv:1: the header must be instrument,calendar,template"),
    ('instrument,calendar,template\nA,{cal},"09:00-10:15"\nA,{cal},"09:00-10:15"\n', [],
     "mapping.csv:3: instrument 'A' is mapped twice"),
    ('instrument,calendar,template\n*,{cal},"09:00-08:00,25:00-26:00"\n', [], "mapping.csv:2: "),
    ('instrument,calendar,template\n*,missing.csv,"09:00-10:15"\n', [], "mapping.csv:2: "),
    ('instrument,calendar,template\nOTHER,{cal},"09:00-10:15"\n', [], "instrument 'I0000' has no calendar"),
])
def test_bad_options_and_mappings_are_refused_before_any_work(data, tmp_path, capsys, mapping, options,
                                                              message):
    from vokutil.distributed.cli import main
    if mapping is None:
        args = ["--calendar", data["calendar"], "--template", data["template"], *options]
    else:
        (tmp_path / "mapping.csv").write_text(mapping.format(cal=data["calendar"]))
        args = ["--mapping", str(tmp_path / "mapping.csv"), "--freq", "1m", *options]
    assert main([data["ticks"], str(tmp_path / "out"), "--workers", "1", "--no-progress", *args]) == 2
    assert message in capsys.readouterr().err
    assert not (tmp_path / "out").exists()


def test_resume_removes_a_day_whose_ticks_are_gone(data, cluster, tmp_path):
    # Day sessions only: each trading day's ticks come from its own date's file.
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    out = tmp_path / "out"
    options = dict(freq=FREQS, calendar=data["calendar"], template="09:00-10:15,10:30-11:30,13:30-15:00",
                   client=cluster[1], progress=False, files_per_task=3)
    run(str(ticks), str(out), **options)
    gone = ticks / f"instrument={BAD[0]}" / f"date={BAD[1]}"
    assert (out / "freq=1m" / f"instrument={BAD[0]}" / f"date={BAD[1]}" / "part-0.parquet").exists()
    shutil.rmtree(gone)
    run(str(ticks), str(out), resume=True, **options)
    clean = tmp_path / "clean"
    run(str(ticks), str(clean), **options)
    assert_same(written(out), written(clean))


def test_relative_paths_mean_the_commands_directory(data, expected, tmp_path, monkeypatch, scratch):
    # The workers run in a directory with a tick dataset of its own under the
    # same relative name: the run must read and write the command's.
    theirs, mine = tmp_path / "workers", tmp_path / "user"
    shutil.copytree(Path(data["ticks"]) / "instrument=I0000", theirs / "ticks" / "instrument=I0000")
    shutil.copytree(data["ticks"], mine / "ticks")
    for name in ("calendar.csv", "mapping.csv"):
        shutil.copy(Path(data["mapping"]).with_name(name), mine / name)
    monkeypatch.chdir(theirs)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  local_directory=scratch, silence_logs=logging.ERROR) as elsewhere:
        monkeypatch.chdir(tmp_path)
        done = subprocess.run(_command("ticks", "out", "--freq", ",".join(FREQS), "--mapping", "mapping.csv",
                                       "--scheduler", elsewhere.scheduler_address, "--no-progress"),
                              cwd=mine, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert_same(written(mine / "out"), expected)
    assert sorted(os.listdir(theirs)) == ["ticks"]


def test_a_path_a_worker_cannot_see_is_named(data, cluster, tmp_path):
    files = discover(data["ticks"])
    gone = tasks.InputFile(files[0].instrument, files[0].date, str(tmp_path / "elsewhere" / "part-0.parquet"))
    with pytest.raises(ValueError, match=f"{gone.path}: the tick file is not there for the worker on"):
        run(files[1:] + [gone], str(tmp_path / "out"), freq="1m", mapping=data["mapping"], client=cluster[1],
            progress=False)


def test_the_users_own_files_in_the_output_are_kept(data, cluster, tmp_path):
    out = tmp_path / "out"
    notes = out / "freq=1m" / "instrument=I0000" / "date=20240104" / ".tmp-notes"
    notes.parent.mkdir(parents=True)
    notes.write_text("mine")
    run(data["ticks"], str(out), freq="1m", mapping=data["mapping"], client=cluster[1], progress=False,
        resume=True)
    assert notes.read_text() == "mine"


def test_an_input_reached_through_the_output_is_refused(data, cluster, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "ticks").symlink_to(data["ticks"])
    with pytest.raises(ValueError, match="outside the tick dataset"):
        run(str(out / "ticks"), str(out), freq="1m", mapping=data["mapping"], client=cluster[1],
            progress=False, resume=True)


@pytest.mark.parametrize("signum,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_signal_stops_the_run_quietly(data, tmp_path, signum, status):
    out = tmp_path / "out"
    stopped = subprocess.Popen(_command(data["ticks"], out, "--freq", ",".join(FREQS), "--mapping",
                                        data["mapping"], "--workers", "2", "--files-per-task", "1",
                                        "--read-once", "--no-progress"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.monotonic() + 60
    while not list(out.rglob("part-0.parquet")) and stopped.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    # As a terminal or a batch system sends it: to the whole process group.
    os.killpg(stopped.pid, signum)
    stdout, stderr = stopped.communicate(timeout=60)
    assert stopped.returncode == status, stderr
    assert "Traceback" not in stderr and "Error" not in stderr, stderr
    assert f"stopped by {signal.Signals(signum).name}" in stderr
    assert "trading days" in stdout
    assert not [p for p in out.rglob("*") if p.name.startswith(".vokutil-bars-")]


@pytest.mark.parametrize("signum,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_signal_that_lands_in_a_destructor_still_stops_the_run(data, tmp_path, monkeypatch, capsys, signum,
                                                                 status):
    # Python runs a signal's handler wherever the main thread is; in a
    # destructor (a Dask future's, say) the exception it raises is dropped
    # and the run goes on to its end. The command must still say it was
    # stopped, and print no traceback of the dropped exception.
    from vokutil.distributed import cli

    class Finished:
        def text(self):
            return "0 trading days written"

    class SignalledOnDeletion:
        def __del__(self):
            os.kill(os.getpid(), signum)
            for _ in range(1000):  # the handler runs between these steps
                pass

    def fake_run(*args, **kwargs):
        SignalledOnDeletion()
        return Finished()

    monkeypatch.setattr(cli, "run", fake_run)
    code = cli.main([data["ticks"], str(tmp_path / "out"), "--freq", "1m", "--mapping", data["mapping"],
                     "--no-progress"])
    out, err = capsys.readouterr()
    assert code == status, err
    assert "Traceback" not in err and "Stopped" not in err, err
    assert f"stopped by {signal.Signals(signum).name}" in err
    assert "trading days" in out


def _per_day(bars, key):
    return {(key, day): bars.filter(pc.equal(bars.column("tradeDate"), day))
            for day in pc.unique(bars.column("tradeDate")).to_pylist()}


def in_one_process(ticks_root, make):
    """What ``make(ticks)`` gives over each instrument's whole history in one
    process, by (instrument, trading day)."""
    by_instrument = {}
    for f in sorted(discover(str(ticks_root))):
        by_instrument.setdefault(f.instrument, []).append(tasks.read_file(f, None))
    out = {}
    for name, tables in by_instrument.items():
        for (_, day), table in _per_day(make(pa.concat_tables(tables)), name).items():
            out[(name, day)] = table
    return out


def under(found, label):
    """The partitions of one frequency (or clock=NAME) of a written dataset."""
    return {(name, day): table for (freq, name, day), table in found.items() if freq == label}


def test_bar_lengths_as_the_package_takes_them(data, cluster, tmp_path):
    freqs = ["1min", "90s", "7m", "1h"]
    run(data["ticks"], str(tmp_path / "out"), freq=freqs, mapping=data["mapping"], client=cluster[1],
        progress=False, files_per_task=2)
    found = written(tmp_path / "out")
    for freq in freqs:
        assert_same(under(found, freq), in_one_process(data["ticks"], lambda t: vokutil.bars(
            t, freq=freq, calendar=data["market"].calendar, template=data["market"].template)))
    # Each length's bars lie under its name as given.
    assert sorted(os.listdir(tmp_path / "out")) == sorted(f"freq={freq}" for freq in freqs)


@pytest.fixture(scope="module")
def gappy(tmp_path_factory):
    """One instrument over 40 calendar days without the files of the 17th and
    18th: trading day the 18th has no tick at all and the 19th none before
    its day session, so their fill bars repeat a close of the 16th, which
    lies in another run of files than the 19th's (the runner cuts an
    instrument's history into runs of files when the workers outnumber the
    instruments)."""
    made = _generator().generate(str(tmp_path_factory.mktemp("gappy")), instruments=1, start=20240101,
                                 calendar_days=40, ticks_per_day=100, seed=7, holidays=[HOLIDAY])
    ticks = Path(made["ticks"])
    for date in (20240117, 20240118):
        shutil.rmtree(ticks / "instrument=I0000" / f"date={date}")
    made["market"] = market(made["calendar"], made["template"])
    return made


@pytest.mark.parametrize("fill, files_per_task", [(True, None), (True, 1), (True, 2), (True, 7), (False, None)])
def test_fill_bars_equal_one_process_with_fill_bars(gappy, cluster, tmp_path, fill, files_per_task):
    # One instrument on two workers: its history is cut into runs of files
    # (16 unless given), each carrying its bar streams to the next, across a
    # gap of two dates, a holiday and weekends (time bars without fill bars
    # when asked to read each file once).
    mkt = gappy["market"]
    summary = run(gappy["ticks"], str(tmp_path / "out"), freq=["1m", "5m"], fill=fill, mapping=gappy["mapping"],
                  client=cluster[1], progress=False, files_per_task=files_per_task, read_once=not fill)
    found = written(tmp_path / "out")
    for freq in ("1m", "5m"):
        expected = in_one_process(gappy["ticks"], lambda t: vokutil.bars(t, freq=freq, calendar=mkt.calendar,
                                                                      template=mkt.template, fill=fill))
        if fill:
            assert pc.max(expected[("I0000", 20240118)].column("volume")).as_py() == 0
        assert_same(under(found, freq), expected)
    assert summary.trading_days == len(under(found, "1m"))
    assert summary.chains_handed_back == 0
    assert summary.busy["check"] == 0  # every file read once, and checked by the bars' own pass
    with pytest.raises(ValueError, match="files_per_task: fill bars beside information bars"):
        run(gappy["ticks"], str(tmp_path / "again"), freq="1m", fill=True, mapping=gappy["mapping"],
            info_bars=dict(clock="volume", threshold=100.0), client=cluster[1], progress=False, files_per_task=2)


@pytest.mark.parametrize("bars, files_per_task", [
    # Fill bars as one task an instrument, and cut into runs that carry
    # their streams; bars_per_day thresholds cut into runs, whose first pass
    # meets the file and leaves the instrument to one task.
    pytest.param("fill", None, id="fill-whole-history"),
    pytest.param("fill", 3, id="fill-in-runs"),
    pytest.param("bars-per-day", 3, id="bars-per-day-in-runs"),
])
def test_bars_carried_across_days_leave_out_every_day_after_an_unusable_file_until_it_is_mended(
        data, cluster, tmp_path, bars, files_per_task):
    ticks = tmp_path / "ticks"
    shutil.copytree(data["ticks"], ticks)
    bad = ticks / f"instrument={BAD[0]}" / f"date={BAD[1]}" / "part-0.parquet"
    _damage(bad, "nan price")
    out = tmp_path / "out"
    mkt = data["market"]
    if bars == "fill":
        label, options = "1m", dict(freq="1m", fill=True)
        make = lambda t: vokutil.bars(t, freq="1m", calendar=mkt.calendar, template=mkt.template, fill=True)
    else:
        info = dict(clock="volume", bars_per_day=6, lookback=2, initial_threshold=700.0)
        label, options = "clock:volume", dict(info_bars=info)
        make = lambda t: vokutil.info_bars(t, calendar=mkt.calendar, template=mkt.template, **info)
    options.update(mapping=data["mapping"], client=cluster[1], progress=False, files_per_task=files_per_task)
    summary = run(str(ticks), str(out), **options)
    reference = in_one_process(data["ticks"], make)
    # The days the file feeds, and every day after them, whose first fill
    # bars may repeat a close that the file holds (whose thresholds come
    # from totals that the file's ticks are part of).
    left_out = sorted(day for name, day in reference if name == BAD[0] and day >= FED[0])
    assert left_out[:len(FED)] == FED and len(left_out) > len(FED)
    assert sorted(summary.incomplete) == [(BAD[0], day, str(bad)) for day in left_out]
    assert_same(under(written(out), label),
                {key: t for key, t in reference.items() if not (key[0] == BAD[0] and key[1] in left_out)})
    _mend(data, ticks, bad)
    resumed = run(str(ticks), str(out), resume=True, **options)
    assert not resumed.incomplete and resumed.trading_days == len(left_out)
    assert_same(under(written(out), label), reference)


EWMA = dict(threshold="ewma", bar_span=5, trade_span=20, initial_trades=30, h_min=2.0)
INFO_BARS = [
    # (options of vokutil.info_bars, files a task owns: runs of files read
    # with their neighbours, or None: as the runner chooses, dataset). Bars
    # that carry state across trading days are built from the one-instrument
    # dataset, whose history the runner would otherwise cut into runs.
    pytest.param(dict(clock="volume", threshold=2000.0), 2, "data", id="volume-in-runs-of-files"),
    pytest.param(dict(clock="tick", kind="imbalance", **EWMA), 2, "data", id="tick-imbalance-ewma-per-day"),
    # bars_per_day: a first pass of day totals gives each run of files its
    # days' thresholds (the one-instrument dataset is cut into runs of 16).
    pytest.param(dict(clock="value", bars_per_day=10, lookback=2, initial_threshold=1e6), None, "gappy",
                 id="value-bars-per-day"),
    pytest.param(dict(clock="volume", bars_per_day=7, lookback=3, initial_threshold=900.0, scope="session"), 2,
                 "data", id="volume-bars-per-day-by-session-in-runs"),
    pytest.param(dict(clock="tick", bars_per_day=4, lookback=2, initial_threshold=60.0, overshoot="carry"), 1,
                 "gappy", id="tick-bars-per-day-in-runs-of-one-file"),
    pytest.param(dict(clock="volume", kind="runs", carry_expectations=True, **EWMA), None, "gappy",
                 id="volume-runs-expectations-carried"),
    pytest.param(dict(clock="volume", threshold=1500.0, scope="never", overshoot="carry"), None, "gappy",
                 id="volume-never-reset"),
]


@pytest.mark.parametrize("options, files_per_task, dataset", INFO_BARS)
def test_information_bars_equal_one_process(request, cluster, tmp_path, options, files_per_task, dataset):
    made = request.getfixturevalue(dataset)
    mkt = made["market"]
    summary = run(made["ticks"], str(tmp_path / "out"), freq="1m", info_bars=options, mapping=made["mapping"],
                  client=cluster[1], progress=False, files_per_task=files_per_task)
    label = options["clock"] + ("" if options.get("kind", "threshold") == "threshold" else "-" + options["kind"])
    expected = in_one_process(made["ticks"], lambda t: vokutil.info_bars(t, calendar=mkt.calendar,
                                                                      template=mkt.template, **options))
    assert_same(under(written(tmp_path / "out"), "clock:" + label), expected)
    assert sum(t.num_rows for t in expected.values()) > 2 * len(expected)
    assert summary.bars["clock:" + label] == sum(t.num_rows for t in expected.values())
    assert (tmp_path / "out" / f"clock={label}").is_dir()


def test_command_builds_bar_lengths_fill_and_information_bars_in_one_run(data, cluster, tmp_path):
    out = tmp_path / "out"
    done = subprocess.run(_command(data["ticks"], out, "--freq", "1min,90s", "--fill", "--clock", "volume",
                                   "--threshold", "2000", "--scope", "trading-day", "--mapping", data["mapping"],
                                   "--scheduler", cluster[0].scheduler_address, "--no-progress"),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert re.search(r"start-up \d+\.\d+ s", done.stdout), done.stdout
    mkt = data["market"]
    found = written(out)
    for freq in ("1min", "90s"):
        assert_same(under(found, freq), in_one_process(data["ticks"], lambda t: vokutil.bars(
            t, freq=freq, calendar=mkt.calendar, template=mkt.template, fill=True)))
    assert_same(under(found, "clock:volume"), in_one_process(data["ticks"], lambda t: vokutil.info_bars(
        t, threshold=2000, calendar=mkt.calendar, template=mkt.template)))


@pytest.fixture(scope="module")
def epochs(data, tmp_path_factory):
    """I0000's ticks with a timestamp column of epoch integers in place of the
    local date and time, in seconds and in nanoseconds (the exchange's zone
    is UTC+8 all year)."""
    roots = {}
    for unit, per_second in (("s", 1), ("ns", 10**9)):
        root = tmp_path_factory.mktemp(f"epoch-{unit}") / "ticks"
        for f in discover(data["ticks"]):
            if f.instrument != "I0000":
                continue
            table = pq.read_table(f.path)
            dates = table.column("calendarDate").to_numpy().astype(np.int64)
            clock = table.column("time").to_numpy().astype(np.int64)
            days = np.array([np.datetime64(f"{d // 10000:04d}-{d // 100 % 100:02d}-{d % 100:02d}") for d in dates],
                            dtype="datetime64[D]").astype(np.int64)
            seconds = days * 86400 + clock // 10000 * 3600 + clock // 100 % 100 * 60 + clock % 100 - 8 * 3600
            stamped = pa.table({"timestamp": seconds * per_second, "price": table.column("price"),
                                "volume": table.column("volume")})
            target = root / os.path.relpath(f.path, data["ticks"])
            target.parent.mkdir(parents=True)
            pq.write_table(stamped, target)
        roots[unit] = root
    return roots


TIMESTAMP_UNITS = [
    # (the files' unit, --timestamp-unit given, the refusal's words or None)
    ("s", None, None),
    ("ns", "ns", None),
    ("ns", None, "they are plausible in ns: give --timestamp-unit ns"),
]


@pytest.mark.parametrize("unit, given, refused", TIMESTAMP_UNITS)
def test_the_timestamp_unit_is_the_packages(data, epochs, cluster, tmp_path, unit, given, refused):
    out = tmp_path / "out"
    done = subprocess.run(_command(epochs[unit], out, "--freq", "1m", "--calendar", data["calendar"],
                                   "--template", data["template"], "--tz", "Asia/Shanghai",
                                   "--scheduler", cluster[0].scheduler_address, "--no-progress",
                                   *(["--timestamp-unit", given] if given else [])),
                          capture_output=True, text=True, timeout=120)
    if refused:
        assert done.returncode == 2, done.stderr
        assert refused in done.stderr and "Traceback" not in done.stderr
        assert not list(out.rglob("*.parquet"))
        return
    assert done.returncode == 0, done.stderr
    mkt = data["market"]
    assert_same(under(written(out), "1m"), in_one_process(epochs[unit], lambda t: vokutil.bars(
        t, freq="1m", calendar=mkt.calendar, template=mkt.template, tz="Asia/Shanghai", timestamp_unit=unit)))
