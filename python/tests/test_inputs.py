"""Input kinds, column names, dtype conversion, output kinds, result
lifetime and threads."""

from __future__ import annotations

import gc

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import vokutil
from conftest import in_threads
from vokutil import _convert, _core

DAYS = {"date": np.array([20240311, 20240312, 20240318, 20240402], np.uint32),
        "open": np.array([10.0, 11.0, 12.0, 13.0]), "high": np.array([12.0, 13.0, 14.0, 15.0]),
        "low": np.array([9.0, 10.0, 11.0, 12.0]), "close": np.array([11.0, 12.0, 13.0, 14.0]),
        "volume": np.array([100.0, 200.0, 300.0, 400.0])}
WANT = vokutil.fold(DAYS, "month", output="numpy")


class Stream:
    """Any object that exposes the Arrow PyCapsule stream interface."""

    def __init__(self, table):
        self.table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self.table.__arrow_c_stream__(requested_schema)


INPUT_KINDS = {
    "dict": lambda d: d,
    "dict of lists": lambda d: {k: v.tolist() for k, v in d.items()},
    "pandas": pd.DataFrame,
    "pandas nullable": lambda d: pd.DataFrame(d).convert_dtypes(),
    "polars": pl.DataFrame,
    "arrow table": pa.table,
    "arrow chunked": lambda d: pa.concat_tables([pa.table(d).slice(0, 1), pa.table(d).slice(1)]),
    "record batch": pa.record_batch,
    "capsule stream": lambda d: Stream(pa.table(d)),
}


@pytest.mark.parametrize("kind", INPUT_KINDS)
def test_every_input_kind_gives_the_same_bars(kind):
    got = vokutil.fold(INPUT_KINDS[kind](DAYS), "month", output="numpy")
    for name in WANT:
        np.testing.assert_array_equal(got[name], WANT[name])


@pytest.mark.parametrize("output,check", [
    ("arrow", lambda r: isinstance(r, pa.Table)),
    ("pandas", lambda r: isinstance(r, pd.DataFrame)),
    ("polars", lambda r: isinstance(r, pl.DataFrame)),
    ("numpy", lambda r: isinstance(r, dict) and r["date"].dtype == np.uint32),
])
def test_output_kinds(output, check):
    result = vokutil.fold(DAYS, "month", output=output)
    assert check(result)
    names = result.schema.names if output == "arrow" else list(result.columns if output != "numpy" else result)
    assert list(names) == list(WANT)


@pytest.mark.parametrize("kind", ["dict", "pandas", "polars", "arrow table"])
def test_empty_inputs_give_empty_results(kind):
    empty = INPUT_KINDS[kind]({name: [] for name in DAYS})
    got = vokutil.fold(empty, "month", output="numpy")
    assert [len(v) for v in got.values()] == [0] * len(WANT)
    assert got["date"].dtype == np.uint32


def test_output_same_follows_the_input():
    assert isinstance(vokutil.fold(pl.DataFrame(DAYS), "month", output="same"), pl.DataFrame)
    assert isinstance(vokutil.fold(pd.DataFrame(DAYS), "month", output="same"), pd.DataFrame)
    assert isinstance(vokutil.fold(DAYS, "month", output="same"), dict)


def test_columns_by_name_case_insensitive_and_by_mapping():
    renamed = {k.upper(): v for k, v in DAYS.items()}
    assert vokutil.fold(renamed, "month", output="numpy")["volume"].tolist() == WANT["volume"].tolist()
    mapped = dict(DAYS)
    mapped["Vol"] = mapped.pop("volume")
    got = vokutil.fold(mapped, "month", columns={"volume": "Vol"}, output="numpy")
    assert got["volume"].tolist() == WANT["volume"].tolist()


def address(array) -> int:
    return array.__array_interface__["data"][0]


@pytest.mark.parametrize("kind", ["dict", "pandas", "polars", "arrow table"])
def test_fitting_columns_reach_the_library_without_a_copy(kind):
    source = INPUT_KINDS[kind](DAYS)
    columns = _convert.day_bars(source)
    raw = _convert.raw_columns(source)
    for name in ("open", "volume", "date"):
        original = _convert.to_numpy(name, raw[name])
        assert _core._address_of(columns[name]) == address(original), name
    if kind == "dict":  # the caller's own buffer, not a view of a copy
        assert _core._address_of(columns["open"]) == address(DAYS["open"])


def test_other_dtypes_are_converted_once():
    days = dict(DAYS, date=DAYS["date"].astype(np.int64), volume=DAYS["volume"].astype(np.int32),
                open=DAYS["open"].astype(np.float32))
    got = vokutil.fold(days, "month", output="numpy")
    np.testing.assert_array_equal(got["volume"], WANT["volume"])


CONVERSION_ERRORS = [
    ("text in a price column", dict(open=np.array(["a", "b", "c", "d"])), "column open: holds <U1, not numbers"),
    ("objects in a price column", dict(open=np.array(["1", None, 2, 3], dtype=object)), r"column open: holds 1 nulls \(the first on row 1\)"),
    ("arrow nulls", dict(volume=pa.array([1.0, None, 2.0, 3.0])), "column volume: holds 1 nulls"),
    ("arrow text", dict(high=pa.array(["1", "2", "3", "4"])), "column high: holds string, not numbers"),
    ("fractional dates", dict(date=np.array([20240311.5, 2.0, 3.0, 4.0])), "column date: holds numbers that are not whole"),
    ("negative dates", dict(date=np.array([-1, 2, 3, 4])), "row 0: field date: -1 is outside 0 to 4294967295"),
    ("missing column", dict(close=None), "missing column close; the input holds"),
    ("short column", dict(low=np.array([1.0, 2.0])), "column low: holds 2 rows, not 4"),
]


@pytest.mark.parametrize("what,change,message", CONVERSION_ERRORS, ids=[c[0] for c in CONVERSION_ERRORS])
def test_columns_that_cannot_be_converted_are_refused(what, change, message):
    days = dict(DAYS)
    for name, value in change.items():
        if value is None:
            del days[name]
        else:
            days[name] = value
    with pytest.raises(ValueError, match=message):
        vokutil.fold(days, "month")


def test_polars_and_pandas_nulls_are_refused():
    with pytest.raises(ValueError, match="column volume: holds 1 nulls"):
        vokutil.fold(pl.DataFrame(dict(DAYS, volume=[1.0, None, 2.0, 3.0])), "month")
    with pytest.raises(ValueError, match="column date: holds 1 nulls"):
        vokutil.fold(pd.DataFrame(dict(DAYS, date=pd.array([1, None, 2, 3], dtype="Int64"))), "month")


def test_results_own_their_memory():
    """A result outlives its input and every library object: it aliases nothing freed."""
    days = {k: v.copy() for k, v in DAYS.items()}
    result = vokutil.fold(days, "week", output="numpy")
    table = vokutil.fold(days, "week")
    want = {k: v.copy() for k, v in result.items()}
    for column in result.values():
        assert not any(np.shares_memory(column, v) for v in days.values())
    del days
    gc.collect()
    # Reuse the freed memory with other data, then read the results again.
    clutter = [np.full(4, -7.0) for _ in range(1000)]
    assert clutter[0][0] == -7.0
    for name, column in want.items():
        np.testing.assert_array_equal(result[name], column)
        np.testing.assert_array_equal(table.column(name).to_numpy(), column)


def test_threads_give_the_serial_results():
    rng = np.random.default_rng(5)
    inputs = []
    for t in range(8):
        bars = {"tradeDate": np.full(20000, 20240314, np.uint32),
                "calendarDate": np.full(20000, 20240314, np.uint32),
                "time": np.sort(rng.integers(0, 36000, 20000)).astype(np.uint32)}
        s = bars["time"].astype(np.int64) + 9 * 3600
        bars["time"] = (s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60).astype(np.uint32)
        price = 100 + np.cumsum(rng.normal(0, 0.1, 20000))
        bars.update(open=price, high=price + 0.5, low=price - 0.5, close=price,
                    volume=rng.integers(1, 9, 20000).astype(float))
        inputs.append(bars)
    day = dict(freq="5m", trade_date=20240314, sessions="09:00-19:00", output="numpy")
    serial = [vokutil.coarsen(b, **day) for b in inputs]
    parallel = in_threads(lambda b: vokutil.coarsen(b, **day), inputs)
    for want, got in zip(serial, parallel):
        for name in want:
            np.testing.assert_array_equal(got[name], want[name])


def early_ticks(n: int, latest: int) -> dict:
    """`n` ticks in time order over two days of the session 00:00-03:00, their
    times no later than `latest` (hhmmss), so that narrow dtypes hold them."""
    times = np.array([t for t in range(latest + 1) if t % 100 < 60 and t // 100 % 100 < 60], np.uint32)
    at = np.arange(n) * (2 * len(times)) // n
    rng = np.random.default_rng(5)
    return {"calendarDate": np.where(at < len(times), 20240311, 20240312).astype(np.uint32),
            "time": times[at % len(times)],
            "price": 100 + rng.integers(0, 20, n) * 0.5, "volume": np.ones(n)}


# The latest time of day each dtype of a time column holds.
TIME_WIDTHS = {np.int8: 59, np.uint8: 159, np.int16: 25959, np.uint16: 25959,
               np.int32: 25959, np.int64: 25959, np.uint64: 25959}
WIDTH_CASES = {
    "in order": lambda t: t,
    "out of order late in the column": lambda t: {**t, "time": t["time"][np.r_[:4900, 4999, 4900:4999]]},
    "a NaN price in the second block": lambda t: {**t, "price": np.where(np.arange(len(t["price"])) == 2100,
                                                                        np.nan, t["price"])},
}


@pytest.mark.parametrize("case", WIDTH_CASES)
@pytest.mark.parametrize("width", TIME_WIDTHS, ids=lambda w: np.dtype(w).name)
def test_time_columns_of_every_width_give_the_uint32_bars(width, case):
    ticks = WIDTH_CASES[case](early_ticks(5000, TIME_WIDTHS[width]))
    wide = dict(ticks, time=ticks["time"].astype(width))
    if np.dtype(width).itemsize >= 4:
        wide["calendarDate"] = ticks["calendarDate"].astype(width)
    options = dict(freq="1m", template="00:00-03:00", output="numpy", summary=True)
    if np.isnan(ticks["price"]).any():
        with pytest.raises(ValueError, match="row 2100: field price") as want:
            vokutil.bars(ticks, **options)
        with pytest.raises(ValueError) as got:
            vokutil.bars(wide, **options)
        assert str(got.value) == str(want.value)
        return
    want_bars, want_summary = vokutil.bars(ticks, **options)
    got_bars, got_summary = vokutil.bars(wide, **options)
    assert got_summary == want_summary
    assert want_summary.sorted == (case == "in order")
    for name, column in want_bars.items():
        np.testing.assert_array_equal(got_bars[name], column, err_msg=name)


@pytest.mark.parametrize("trade_dtype", [np.uint32, np.int64, np.uint64])
@pytest.mark.parametrize("width", [np.int64, np.int32, np.uint64])
def test_a_trading_day_column_of_any_width_beside_wide_dates_and_times(width, trade_dtype):
    ticks = early_ticks(5000, 25959)
    trade = ticks["calendarDate"].copy()
    trade[4321] = 20240313  # a trading day the calendar does not give that tick
    ticks["tradeDate"] = trade
    wide = dict(ticks, calendarDate=ticks["calendarDate"].astype(width), time=ticks["time"].astype(width),
                tradeDate=trade.astype(trade_dtype))
    options = dict(freq="1m", template="00:00-03:00", output="numpy", summary=True)
    want_bars, want_summary = vokutil.bars(ticks, **options)
    got_bars, got_summary = vokutil.bars(wide, **options)
    assert got_summary == want_summary
    assert want_summary.trade_date_mismatch == 1
    for name, column in want_bars.items():
        np.testing.assert_array_equal(got_bars[name], column, err_msg=name)


@pytest.mark.parametrize("row", [0, 2047, 2048, 4100, 4999])
@pytest.mark.parametrize("column,bad", [("time", -1), ("calendarDate", 2**40), ("time", 2**32)])
def test_a_value_that_does_not_fit_is_named_by_its_row_of_the_whole_input(row, column, bad):
    ticks = early_ticks(5000, 25959)
    wide = dict(ticks, calendarDate=ticks["calendarDate"].astype(np.int64), time=ticks["time"].astype(np.int64))
    wide[column] = wide[column].copy()
    wide[column][row] = bad
    with pytest.raises(ValueError, match=f"^row {row}: field {column}: {bad} is outside 0 to 4294967295"):
        vokutil.bars(wide, freq="1m", template="00:00-03:00", output="numpy")
