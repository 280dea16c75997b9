"""Time in and out: every kind of time column gives the bars of the local
columns; numpy's other datetime units and NaT; values of every numeric dtype;
the bar's timestamp in each output kind; runs that are almost surely wrong."""

from __future__ import annotations

import decimal
import sys
import warnings

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc
import pytest

import vokutil
from conftest import assert_same_columns
from vokutil import _core

ZONE = "America/New_York"
TEMPLATE = "09:30-16:00"
DAYS = (20240307, 20240308, 20240311, 20240312)  # New York's clocks go forward on 2024-03-10
LEGACY = ("tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume", "flags")


def local_ticks(seed=3, per_day=400) -> dict:
    """Ticks in New York wall-clock time; one before the open each day is left out."""
    rng = np.random.default_rng(seed)
    dates, seconds = [], []
    for day in DAYS:
        s = np.sort(rng.integers(9 * 3600 + 1800, 16 * 3600, per_day))
        s[0] = 9 * 3600  # 09:00:00, before the open
        dates.append(np.full(per_day, day))
        seconds.append(s)
    s = np.concatenate(seconds)
    n = len(s)
    return {"calendarDate": np.concatenate(dates).astype(np.uint32),
            "time": (s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60).astype(np.uint32),
            "price": np.round(100 + np.cumsum(rng.normal(0, 0.05, n)), 2),
            "volume": rng.integers(1, 50, n).astype(np.float64)}


TICKS = local_ticks()


def wall_clock(ticks) -> pd.DatetimeIndex:
    t = ticks["time"].astype(np.int64)
    return (pd.to_datetime(ticks["calendarDate"].astype(str), format="%Y%m%d")
            + pd.to_timedelta(t // 10000 * 3600 + t // 100 % 100 * 60 + t % 100, unit="s"))


WALL = wall_clock(TICKS).as_unit("ns")
AWARE = WALL.tz_localize(ZONE)
VALUES = {"price": TICKS["price"], "volume": TICKS["volume"]}


def frame(kind, time_columns: dict):
    data = dict(time_columns, **VALUES)
    if kind == "pandas":
        return pd.DataFrame(data)
    if kind == "polars":
        return pl.DataFrame(data)
    return data


def local_as(kind, date_type, time_type):
    """The local columns in another dtype."""
    days = np.asarray(pd.to_datetime(TICKS["calendarDate"].astype(str), format="%Y%m%d")
                      .values.astype("datetime64[D]"))
    t = TICKS["time"].astype(np.int64)
    seconds = t // 10000 * 3600 + t // 100 % 100 * 60 + t % 100
    if kind == "arrow":
        date = pa.array(days, pa.date32()).cast(date_type)
        time = pa.array((seconds * {"s": 1, "ms": 1000, "us": 10**6, "ns": 10**9}[time_type.unit])
                        .astype(np.int32 if pa.types.is_time32(time_type) else np.int64), time_type)
        return pa.table(dict(calendarDate=date, time=time, **VALUES))
    return pl.DataFrame(dict(calendarDate=pl.Series(days).cast(pl.Date),
                             time=pl.Series(seconds * 10**9).cast(pl.Time), **VALUES))


def indexed(index):
    return pd.DataFrame(VALUES, index=index)


# Each kind of time input, with the tz it is given; every one must give the
# bars of the local columns.
TIME_INPUTS = [
    ("local int64", lambda: dict(TICKS, calendarDate=TICKS["calendarDate"].astype(np.int64),
                                 time=TICKS["time"].astype(np.int64)), None),
    ("local int32 and uint64", lambda: dict(TICKS, calendarDate=TICKS["calendarDate"].astype(np.int32),
                                            time=TICKS["time"].astype(np.uint64)), None),
    ("local pandas nullable", lambda: pd.DataFrame(TICKS).convert_dtypes(), None),
    ("local numpy datetime64[D] date", lambda: dict(TICKS, calendarDate=WALL.to_numpy().astype("datetime64[D]")), None),
    ("arrow date32 time32[s]", lambda: local_as("arrow", pa.date32(), pa.time32("s")), None),
    ("arrow date64 time64[ns]", lambda: local_as("arrow", pa.date64(), pa.time64("ns")), None),
    ("arrow date32 time64[us]", lambda: local_as("arrow", pa.date32(), pa.time64("us")), ZONE),
    ("polars Date and Time", lambda: local_as("polars", None, None), None),
    # Naive timestamps are wall-clock time, with or without tz (never UTC).
    *[(f"naive numpy datetime64[{u}]", (lambda u=u: {"timestamp": WALL.as_unit(u).to_numpy(), **VALUES}), None)
      for u in ("s", "ms", "us", "ns")],
    ("naive numpy with tz", lambda: {"timestamp": WALL.to_numpy(), **VALUES}, ZONE),
    *[(f"naive pandas datetime64[{u}] with tz", (lambda u=u: frame("pandas", {"timestamp": WALL.as_unit(u)})), ZONE)
      for u in ("s", "ms", "us", "ns")],
    ("naive pandas", lambda: frame("pandas", {"timestamp": WALL}), None),
    ("naive DatetimeIndex", lambda: indexed(WALL), None),
    ("naive DatetimeIndex with tz", lambda: indexed(WALL), ZONE),
    ("naive polars Datetime with tz", lambda: frame("polars", {"timestamp": pl.Series(WALL)}), ZONE),
    ("naive arrow timestamp[ms]", lambda: pa.table(dict(timestamp=pa.array(WALL.as_unit("ms")), **VALUES)), None),
    # Aware timestamps are instants: in tz, or in their own zone.
    *[(f"aware pandas datetime64[{u}, New York]", (lambda u=u: frame("pandas", {"timestamp": AWARE.as_unit(u)})), None)
      for u in ("s", "ms", "us", "ns")],
    ("aware pandas in UTC with tz", lambda: frame("pandas", {"timestamp": AWARE.tz_convert("UTC")}), ZONE),
    ("aware pandas in Tokyo with tz", lambda: frame("pandas", {"timestamp": AWARE.tz_convert("Asia/Tokyo")}), ZONE),
    ("aware DatetimeIndex", lambda: indexed(AWARE), None),
    ("aware polars Datetime[us]", lambda: frame("polars", {"timestamp": pl.Series(AWARE.as_unit("us"))}), None),
    ("aware arrow timestamp[s, UTC] with tz",
     lambda: pa.table(dict(timestamp=pa.array(AWARE.tz_convert("UTC").as_unit("s")), **VALUES)), ZONE),
    # ISO 8601 text: naive without zone offsets, instants with them.
    ("ISO text without offsets", lambda: {"timestamp": np.asarray(WALL.strftime("%Y-%m-%d %H:%M:%S")), **VALUES}, ZONE),
    ("ISO text with offsets, pandas", lambda: frame("pandas", {"timestamp": AWARE.strftime("%Y-%m-%dT%H:%M:%S%z")}), ZONE),
    ("ISO text in UTC, polars", lambda: frame("polars", {"timestamp": AWARE.tz_convert("UTC").strftime("%Y-%m-%dT%H:%M:%SZ").tolist()}), ZONE),
    # Epoch integers are instants and need tz.
    *[(f"epoch int64 {u}", (lambda u=u: {"timestamp": AWARE.as_unit(u).asi8, **VALUES}), ZONE)
      for u in ("s", "ms", "us", "ns")],
]
UNIT = {"epoch int64 ms": "ms", "epoch int64 us": "us", "epoch int64 ns": "ns"}


def columns_of(table: pa.Table) -> dict:
    return {name: table.column(name).to_numpy() for name in table.schema.names}


def wall_clock_of(table: pa.Table) -> np.ndarray:
    """The bars' timestamp as wall-clock nanoseconds, whatever its zone."""
    stamps = table.column("timestamp")
    if stamps.type.tz is not None:
        stamps = pc.local_timestamp(stamps)
    return stamps.cast(pa.int64()).to_numpy()


@pytest.mark.parametrize("what,make,tz", TIME_INPUTS, ids=[c[0] for c in TIME_INPUTS])
def test_every_time_input_gives_the_bars_of_the_local_columns(what, make, tz):
    want, want_summary = vokutil.bars(TICKS, freq="5m", template=TEMPLATE, summary=True)
    got, summary = vokutil.bars(make(), freq="5m", template=TEMPLATE, tz=tz,
                                timestamp_unit=UNIT.get(what, "s"), summary=True)
    assert_same_columns(columns_of(got), {name: want.column(name).to_numpy() for name in LEGACY})
    assert summary == want_summary
    # The bar's wall-clock start, whatever the input's zone.
    np.testing.assert_array_equal(wall_clock_of(got), wall_clock_of(want))


def test_bars_have_the_exchange_time_of_their_start_in_each_output_kind():
    naive = vokutil.bars(TICKS, freq="5m", template=TEMPLATE, output="pandas")
    assert str(naive["timestamp"].dtype) == "datetime64[ns]" and "timestamp_utc" not in naive
    first = naive.iloc[0]
    assert (first["calendarDate"], first["time"]) == (20240307, 93000)
    assert naive["timestamp"].iloc[0] == pd.Timestamp("2024-03-07 09:30")

    local_with_zone = vokutil.bars(TICKS, freq="5m", template=TEMPLATE, tz=ZONE, output="pandas")
    assert str(local_with_zone["timestamp"].dtype) == f"datetime64[ns, {ZONE}]"

    instants = {"timestamp": AWARE, **VALUES}
    kinds = {
        "pandas": lambda r: (str(r["timestamp"].dtype), str(r["timestamp_utc"].dtype)),
        "polars": lambda r: (r.schema["timestamp"], r.schema["timestamp_utc"]),
        "arrow": lambda r: (r.schema.field("timestamp").type, r.schema.field("timestamp_utc").type),
    }
    want = {
        "pandas": (f"datetime64[ns, {ZONE}]", "datetime64[ns, UTC]"),
        "polars": (pl.Datetime("ns", ZONE), pl.Datetime("ns", "UTC")),
        "arrow": (pa.timestamp("ns", ZONE), pa.timestamp("ns", "UTC")),
    }
    for output, types in kinds.items():
        result = vokutil.bars(pd.DataFrame(instants), freq="5m", template=TEMPLATE, output=output)
        assert types(result) == want[output], output
    bars = vokutil.bars(pd.DataFrame(instants), freq="5m", template=TEMPLATE, output="pandas")
    # Before and after the clocks went forward: 09:30 is 14:30 UTC, then 13:30 UTC.
    starts = bars.groupby("calendarDate")["timestamp_utc"].first()
    assert starts[20240308] == pd.Timestamp("2024-03-08 14:30", tz="UTC")
    assert starts[20240311] == pd.Timestamp("2024-03-11 13:30", tz="UTC")
    assert (bars["timestamp"] == bars["timestamp_utc"]).all()
    # numpy output: the library's columns alone.
    assert list(vokutil.bars(instants, freq="5m", template=TEMPLATE, output="numpy")) == \
        list(vokutil.bars(TICKS, freq="5m", template=TEMPLATE).schema.names)[:11]
    empty = vokutil.bars({k: v[:0] for k, v in TICKS.items()}, freq="5m", template=TEMPLATE)
    assert empty.num_rows == 0 and empty.schema.field("timestamp").type == pa.timestamp("ns")


def test_label_end_stamps_each_bar_with_its_slot_end():
    start = vokutil.bars(TICKS, freq="5m", template=TEMPLATE, output="pandas")
    end = vokutil.bars(TICKS, freq="5m", template=TEMPLATE, label="end", output="pandas")
    assert len(start) == len(end) > 0
    assert (end["timestamp"] - start["timestamp"] == pd.Timedelta(minutes=5)).all()
    assert end[["open", "high", "low", "close", "volume"]].equals(
        start[["open", "high", "low", "close", "volume"]])
    with pytest.raises(ValueError, match="label: 'middle' is not one of start, end"):
        vokutil.bars(TICKS, freq="5m", template=TEMPLATE, label="middle")


# numpy units beyond s .. ns: converted exactly, or refused naming the unit.
OTHER_UNITS = [
    ("minutes past 2262", np.array(["2300-03-15T09:31"], "datetime64[m]"), (23000315, 93100)),
    ("hours", np.array(["2024-03-07T10"], "datetime64[h]"), (20240307, 100000)),
    ("tens of seconds", np.array([1709805630 // 10], "datetime64[10s]"), (20240307, 100000)),
]


@pytest.mark.parametrize("what,stamps,want", OTHER_UNITS, ids=[c[0] for c in OTHER_UNITS])
def test_datetime64_of_other_units_is_converted_exactly(what, stamps, want):
    got = vokutil.bars({"timestamp": stamps, "price": [1.0], "volume": [1.0]}, freq="1m",
                       template="00:00-24:00", output="numpy")
    assert (got["calendarDate"][0], got["time"][0]) == want


REFUSED_STAMPS = [
    ("NaT", np.array(["2024-03-07T10:00", "NaT"], "datetime64[s]"), r"holds 1 NaT \(the first on row 1\)"),
    ("NaT in days", np.array(["NaT", "2024-03-07"], "datetime64[D]"), r"holds 1 NaT \(the first on row 0\)"),
    ("picoseconds", np.array([1, 2], "datetime64[ps]"), r"holds datetime64\[ps\], finer than ns"),
    ("days past seconds", np.array([2**61, 2**61], "datetime64[D]"), r"holds datetime64\[D\] values that are no time"),
    ("pandas NaT", pd.Series([pd.Timestamp("2024-03-07 10:00"), pd.NaT]), r"holds 1 nulls \(the first on row 1\)"),
    ("ISO text, offsets on some", np.array(["2024-03-07T10:00:00Z", "2024-03-07 10:00"]),
     "holds text that is no ISO 8601 time stamp, all with a zone offset or all without"),
    ("text that is no time", ["10 o'clock", "11 o'clock"], "holds text that is no ISO 8601 time stamp"),
]


@pytest.mark.parametrize("what,stamps,message", REFUSED_STAMPS, ids=[c[0] for c in REFUSED_STAMPS])
def test_time_stamps_without_a_time_are_refused(what, stamps, message):
    with pytest.raises(ValueError, match="column timestamp: " + message):
        vokutil.bars({"timestamp": stamps, "price": [1.0, 2.0], "volume": [1.0, 1.0]}, freq="1m",
                     template="00:00-24:00")


@pytest.mark.parametrize("what", ["the array", "the array a slice views"])
def test_a_column_cannot_be_resized_while_the_library_reads_it(what, monkeypatch):
    """ndarray.resize(refcheck=False) on another thread would free the buffer
    the library reads without the GIL: numpy refuses it for the call's length."""
    base = np.array(TICKS["price"])
    price = base if what == "the array" else base[: len(base) // 2]
    n = len(price)
    ticks = {k: v[:n] for k, v in TICKS.items()}
    ticks["price"] = price
    refused = []
    real = _core.history_bars

    def history_bars(*args):
        try:
            base.resize(10**6, refcheck=False)
        except ValueError as e:
            refused.append(str(e))
        return real(*args)

    monkeypatch.setattr(_core, "history_bars", history_bars)
    vokutil.bars(ticks, freq="5m", template=TEMPLATE)
    assert refused and "cannot resize" in refused[0]
    base.resize(10, refcheck=False)  # free to resize again once the call is done


@pytest.mark.parametrize("what", ["pandas datetime64[ns] column", "pandas datetime64[s] column",
                                  "DatetimeIndex", "Polars Datetime", "numpy datetime64"])
def test_naive_time_stamps_reach_the_library_without_a_copy(what):
    """The library reads a naive timestamp column's own int64 values: no
    copy of 8 bytes a tick before the call (the frame is made first)."""
    from vokutil import _bars

    ticks = {"pandas datetime64[ns] column": lambda: frame("pandas", {"timestamp": WALL}),
             "pandas datetime64[s] column": lambda: frame("pandas", {"timestamp": WALL.as_unit("s")}),
             "DatetimeIndex": lambda: indexed(WALL),
             "Polars Datetime": lambda: frame("polars", {"timestamp": pl.Series(WALL)}),
             "numpy datetime64": lambda: {"timestamp": WALL.to_numpy(), **VALUES}}[what]()
    held = (ticks.index.asi8 if what == "DatetimeIndex"
            else ticks["timestamp"].to_numpy().view(np.int64) if what == "Polars Datetime"
            else np.asarray(ticks["timestamp"]).view(np.int64))
    cols, times = _bars._tick_columns(ticks, None, None, "s")
    assert np.shares_memory(cols["timestamp"], held)
    assert times.tz == "UTC" and not times.instants


# Runs that are almost surely wrong raise or warn; a few ticks left out do neither.
EPOCH = AWARE.asi8 // 10**9
SILENT = [
    ("microseconds read as s", dict(timestamp=EPOCH * 10**6), dict(tz=ZONE), "plausible in us: give timestamp_unit='us'"),
    ("milliseconds read as ns", dict(timestamp=EPOCH * 10**3), dict(tz=ZONE, timestamp_unit="ns"), "plausible in ms"),
    ("seconds read as ms", dict(timestamp=EPOCH), dict(tz=ZONE, timestamp_unit="ms"), "plausible in s:"),
    ("epoch without tz", dict(timestamp=EPOCH), {}, "tz: give the exchange's time zone for epoch integers"),
    ("unknown zone, local columns", {}, dict(tz="Mars/Olympus"), "tz: 'Mars/Olympus' is not a known IANA time zone"),
    ("unknown zone, naive timestamps", dict(timestamp=WALL.to_numpy()), dict(tz="Mars/Olympus"), "tz: 'Mars/Olympus' is not"),
    ("everything left out", {}, dict(template="18:00-19:00"), "no tick lies in a session; are calendar=, template= right"),
    ("everything left out, one day", {}, dict(template=None, sessions="18:00-19:00", trade_date=20240307),
     "no tick lies in a session"),
    ("a few left out, strict", {}, dict(strict=True), r"strict: 1600 ticks, 1596 in .* left out 4 outside the sessions"),
]


def silent_case(change, options):
    ticks = dict(TICKS)
    if "timestamp" in change:
        del ticks["calendarDate"], ticks["time"]
    ticks.update(change)
    return ticks, dict(dict(freq="5m", template=TEMPLATE), **options)


@pytest.mark.parametrize("what,change,options,message", SILENT, ids=[c[0] for c in SILENT])
def test_runs_that_are_almost_surely_wrong_raise(what, change, options, message):
    ticks, options = silent_case(change, options)
    if options.get("template", "") is None:
        del options["template"]
        ticks = {k: v[TICKS["calendarDate"] == 20240307] for k, v in ticks.items()}
    with pytest.raises(ValueError, match=message):
        vokutil.bars(ticks, **options)


def test_most_ticks_left_out_warn_with_the_counts_and_a_few_do_not():
    with pytest.warns(vokutil.LeftOutWarning, match="1600 ticks, 399 in .* left out 1200 on a weekend"):
        vokutil.bars(TICKS, freq="5m", template=TEMPLATE,
                     calendar=vokutil.Calendar(holidays=DAYS[:3]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vokutil.bars(TICKS, freq="5m", template=TEMPLATE)  # 4 of 1600 left out


# Prices and volumes of any numeric dtype are cast once; nulls and text refused.
VALUE_KINDS = [
    ("int64", lambda p, v: {"price": (p * 100).astype(np.int64), "volume": v.astype(np.int64)}, 100),
    ("float32 volume", lambda p, v: {"price": p, "volume": v.astype(np.float32)}, 1),
    ("arrow decimal128", lambda p, v: {"price": pa.array([decimal.Decimal(f"{x:.2f}") for x in p], pa.decimal128(9, 2)),
                                       "volume": pa.array(v.astype(np.int16))}, 1),
    ("pandas nullable", lambda p, v: {"price": pd.array(p, "Float64"), "volume": pd.array(v.astype(int), "Int64")}, 1),
    ("polars decimal", lambda p, v: {"price": pl.Series([decimal.Decimal(f"{x:.2f}") for x in p]),
                                     "volume": pl.Series(v.astype(np.uint8))}, 1),
]


@pytest.mark.parametrize("what,values,scale", VALUE_KINDS, ids=[c[0] for c in VALUE_KINDS])
def test_values_of_every_numeric_dtype_give_the_same_bars(what, values, scale):
    want = vokutil.bars(TICKS, freq="5m", template=TEMPLATE, output="numpy")
    ticks = dict(TICKS, **values(TICKS["price"], TICKS["volume"]))
    kind = pl.DataFrame if what.startswith("polars") else pd.DataFrame if what.startswith("pandas") else dict
    got = vokutil.bars(kind(ticks), freq="5m", template=TEMPLATE, output="numpy")
    np.testing.assert_allclose(got["close"], want["close"] * scale)
    np.testing.assert_array_equal(got["volume"], want["volume"])


BAD_VALUES = [
    # pandas 3 gives text its own dtype "str"; pandas 2 keeps it as objects.
    ("pandas text", pd.DataFrame(dict(TICKS, price=TICKS["price"].astype(str))),
     r"column price: holds (str|text \(dtype object\))"),
    ("numpy text", dict(TICKS, price=TICKS["price"].astype(str)), "column price: holds <U"),
    ("text objects", dict(TICKS, volume=TICKS["volume"].astype(str).astype(object)), r"column volume: holds text \(dtype object\)"),
    ("polars text", pl.DataFrame(dict(TICKS, price=TICKS["price"].astype(str))), "column price: holds String"),
    ("arrow text", pa.table(dict(TICKS, price=pa.array(TICKS["price"].astype(str)))), "column price: holds string"),
    ("pandas nullable null", pd.DataFrame(dict(TICKS, volume=pd.array([1] * 7 + [None] * 1593, "Int64"))),
     r"column volume: holds 1593 nulls \(the first on row 7\)"),
    ("polars null", pl.DataFrame(dict(TICKS, price=[1.0] * 5 + [None] + [1.0] * 1594)),
     r"column price: holds 1 nulls \(the first on row 5\)"),
    ("date out of range", dict(TICKS, calendarDate=np.r_[TICKS["calendarDate"][:3].astype(np.int64), -1,
                                                           TICKS["calendarDate"][4:]]),
     "row 3: field calendarDate: -1 is outside 0 to 4294967295"),
    # Narrowed by the library's pass: the first bad row of the whole column,
    # blocks of the pass apart.
    ("time past uint32 late in the column",
     dict(TICKS, time=np.r_[TICKS["time"][:1500].astype(np.uint64), 2**32, 2**33, TICKS["time"][1502:]]),
     "row 1500: field time: 4294967296 is outside 0 to 4294967295"),
    ("negative trading day", dict(TICKS, tradeDate=np.r_[TICKS["calendarDate"][:-1].astype(np.int64), -3]),
     "row 1599: field tradeDate: -3 is outside 0 to 4294967295"),
]


@pytest.mark.parametrize("what,ticks,message", BAD_VALUES, ids=[c[0] for c in BAD_VALUES])
def test_values_that_are_no_numbers_are_refused_naming_the_column(what, ticks, message):
    with pytest.raises(ValueError, match=message):
        vokutil.bars(ticks, freq="5m", template=TEMPLATE)


def test_an_output_kind_without_its_package_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "polars", None)
    with pytest.raises(ImportError, match=r"output='polars' needs polars: pip install vokutil\[polars\]"):
        vokutil.bars(TICKS, freq="5m", template=TEMPLATE, output="polars")


def test_version():
    assert vokutil.__version__.count(".") == 2


# The same almost surely wrong runs, through kutil: it refuses or warns where bars does.
KUTIL_CASES = [
    ("microseconds read as s", EPOCH * 10**6, TEMPLATE, 2, ValueError),
    ("everything left out", EPOCH, "18:00-19:00", 2, ValueError),
    ("most left out", EPOCH, "09:30-10:00", 0, vokutil.LeftOutWarning),
]


@pytest.mark.parametrize("what,stamps,sessions,exit_code,raised", KUTIL_CASES,
                         ids=[c[0] for c in KUTIL_CASES])
def test_kutil_and_bars_agree_on_runs_that_are_almost_surely_wrong(kutil, what, stamps, sessions,
                                                                   exit_code, raised):
    path = kutil.write_csv("ticks.csv", ["timestamp", "price", "volume"],
                           zip(stamps.tolist(), TICKS["price"].tolist(), TICKS["volume"].tolist()))
    done = kutil.run("bars", path, "--sessions", sessions, "--freq", "5m", "--tz", ZONE,
                     "--calendar", kutil.write_text("calendar.csv", "weekend,Sat,Sun\n"))
    assert done.returncode == exit_code, done.stderr
    assert "left out" in done.stderr or exit_code == 2
    ticks = {"timestamp": stamps, **VALUES}
    with pytest.raises(raised) if raised is ValueError else pytest.warns(raised):
        vokutil.bars(ticks, freq="5m", template=sessions, tz=ZONE)
