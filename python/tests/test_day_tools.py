"""Sessions, slots, coarsening, period bars, the faked-bar filter, raw
buffers and historical blocks: examples, parity with kutil, bad input."""

from __future__ import annotations

import re
import struct

import numpy as np
import pytest

import vokutil
from conftest import (DAY_BAR_FIELDS, SEC_BAR_FIELDS, assert_same_columns, buffer_entry,
                      day_ticks, hist_block, sec_bars_of, typed)

NIGHT = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
DAY = dict(trade_date=20240314, first_date=20240313, sessions=NIGHT)


def kutil_day_args():
    return ["--trade-date", 20240314, "--first-date", 20240313, "--sessions", NIGHT]


def night_ticks(seed: int) -> dict:
    rng = np.random.default_rng(seed)
    parts = [day_ticks(rng, 20240314, 20240313, 210000, 235959, 400),
             day_ticks(rng, 20240314, 20240314, 0, 23000, 300),
             day_ticks(rng, 20240314, 20240314, 90000, 101500, 300),
             day_ticks(rng, 20240314, 20240314, 133000, 150000, 300)]
    return {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}


def test_sessions_date_the_night_before_the_trading_day():
    s = vokutil.sessions(output="numpy", **DAY)
    assert s["startDate"].tolist() == [20240313, 20240314, 20240314, 20240314]
    assert s["endDate"][0] == 20240314 and s["endTime"][0] == 23000
    assert s["tradeDate"].dtype == np.uint32


@pytest.mark.parametrize("date", [20240314, "20240314", "2024-03-14", np.datetime64("2024-03-14"),
                                  __import__("datetime").date(2024, 3, 14)])
def test_dates_in_every_form(date):
    s = vokutil.sessions(date, NIGHT, first_date=20240313, output="numpy")
    assert s["tradeDate"].tolist() == [20240314] * 4


@pytest.mark.parametrize("freq", ["1m", "5m", "60m", "90s", "7min", "1h30m"])
@pytest.mark.parametrize("command", ["sessions", "slots"])
def test_sessions_and_slots_equal_kutil(kutil, command, freq):
    if command == "sessions":
        got = vokutil.sessions(output="numpy", **DAY)
        want = typed(kutil.table("sessions", *kutil_day_args()))
    else:
        got = vokutil.slots(freq=freq, output="numpy", **DAY)
        want = typed(kutil.table("sessions", *kutil_day_args(), "--freq", freq))
    del want["session" if command == "sessions" else "slot"]
    assert_same_columns(got, want)


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("freq", ["5m", "30m", "7min"])
def test_coarsen_equals_kutil(kutil, seed, freq):
    bars = sec_bars_of(night_ticks(seed))
    path = kutil.write_csv("bars.csv", SEC_BAR_FIELDS, zip(*(bars[k].tolist() for k in SEC_BAR_FIELDS)))
    want = typed(kutil.table("bars", "--coarsen", path, *kutil_day_args(), "--freq", freq))
    assert_same_columns(vokutil.coarsen(bars, freq=freq, output="numpy", **DAY), want)


@pytest.mark.parametrize("period", ["week", "month", "quarter", "halfyear", "year"])
def test_fold_equals_kutil(kutil, period):
    rng = np.random.default_rng(7)
    dates = np.arange(np.datetime64("2023-11-20"), np.datetime64("2024-09-01"))
    dates = dates[rng.random(len(dates)) < 0.7]
    ymd = np.array([int(str(d).replace("-", "")) for d in dates], np.uint32)
    close = np.round(100 + np.cumsum(rng.normal(0, 1, len(ymd))), 2)
    days = {"date": ymd, "open": close + 0.25, "high": close + 1.5, "low": close - 1.5,
            "close": close, "volume": rng.integers(100, 2000, len(ymd)).astype(float)}
    path = kutil.write_csv("days.csv", DAY_BAR_FIELDS, zip(*(days[k].tolist() for k in DAY_BAR_FIELDS)))
    want = typed(kutil.table("period", path, "--freq", period))
    assert_same_columns(vokutil.fold(days, period, output="numpy"), want)


def test_filter_faked_keeps_real_bars_and_passes_flags_on():
    # Flags 0x10, 0x00, 0x02, 0x10: bar 0 gets 0x12, bar 3 stays.
    bars = sec_bars_of(night_ticks(3))
    for name in bars:
        bars[name] = bars[name][:4]
    bars["flags"] = np.array([0x10, 0, 0x02, 0x10], np.int32)
    real = vokutil.filter_faked(bars, output="numpy")
    assert real["flags"].tolist() == [0x12, 0x10]
    assert real["time"].tolist() == [bars["time"][0], bars["time"][3]]


def buffer_of(layout: int, rng: np.random.Generator, entries: int) -> bytes:
    out, cum = [], 0
    for i in range(entries):
        if rng.random() < 0.2:
            out.append(buffer_entry(layout))
            continue
        price = int(rng.integers(9000, 11000))
        volume = int(rng.integers(1, 40))
        cum += volume
        flag = "0" if rng.random() < 0.7 else " "
        if layout == 50:
            out.append(buffer_entry(50, first_seq=2 * i + 1, last_seq=2 * i + 2, open_=price,
                                    high=price + 20, low=price - 10, close=price + 5,
                                    volume=volume, cum_volume=cum, flag=flag))
        else:
            out.append(buffer_entry(74, first_seq=2 * i + 1, last_seq=2 * i + 2,
                                    open_=price / 100, high=price / 100 + 0.2,
                                    low=price / 100 - 0.1, close=price / 100 + 0.05,
                                    volume=volume, cum_volume=cum, flag=flag))
    return b"".join(out)


BUFFER_CASES = [
    # layout, kutil options, module keywords
    (50, ["--price-divisor", 100], dict(price_divisor=100)),
    (74, [], {}),
    (74, ["--filter"], dict(filter=True)),
    (50, ["--fill", "99.5", "--price-divisor", 100], dict(fill=99.5, price_divisor=100)),
    (74, ["--fill", "99.5", "--filter", "--min-index", "3"], dict(fill=99.5, filter=True, min_index=3)),
    (50, ["--from", 5, "--to", 30, "--slot-offset", 2, "--zero-based"],
     dict(start=5, stop=30, slot_offset=2, zero_based=True)),
    # More entries than slots: the tail folds into the last bar.
    (74, ["--slot-offset", 330], dict(slot_offset=330)),
    # Slots of a length off the frequency list.
    (74, ["--freq", "90s"], dict(freq="90s")),
]


@pytest.mark.parametrize("layout,options,keywords", BUFFER_CASES)
def test_read_buffer_equals_kutil(kutil, tmp_path, layout, options, keywords):
    data = buffer_of(layout, np.random.default_rng(layout), 60)
    path = tmp_path / "feed.bin"
    path.write_bytes(data)
    want = typed(kutil.table("buffer", path, "--layout", layout, *kutil_day_args(), *options))
    for source in (data, path):
        got = vokutil.read_buffer(source, layout, output="numpy", **DAY, **keywords)
        assert_same_columns(got, want)


DAY_RECORDS = [dict(date=20240311 + i, open=10.0 + i, high=11.5 + i, low=9.25 + i,
                    close=10.5 + i, volume=100.0 * (i + 1)) for i in range(3)]
SEC_RECORDS = [dict(tradeDate=20240314, calendarDate=20240314, hhmm=930 + i, open=10.0,
                    high=11.0, low=9.5, close=10.25, volume=7.0, flag="0" if i else " ")
               for i in range(3)]


def test_read_hist_day_and_second_records():
    header, data = hist_block("day", DAY_RECORDS, size=48, start=2)
    days = vokutil.read_hist(header, data, kind="day", start=2, dp_factor=0.5, output="numpy")
    assert days["date"].tolist() == [20240311, 20240312, 20240313]
    assert days["open"].tolist() == [5.0, 5.5, 6.0]
    assert days["volume"].tolist() == [100.0, 200.0, 300.0]
    header, data = hist_block("second", SEC_RECORDS)
    secs = vokutil.read_hist(header, data, kind="second", lot_size=10, output="numpy")
    assert secs["time"].tolist() == [93000, 93100, 93200]
    assert secs["flags"].tolist() == [0, 0x10, 0x10]
    assert secs["volume"].tolist() == [70.0] * 3 and secs["open"].tolist() == [10.0] * 3


HIST_ERRORS = [
    # what, header and data, keywords, message
    ("header too short", (bytes(40), bytes(100)), dict(lot_size=1), "header: 40 bytes"),
    ("records beyond the data", (lambda h, d: (h, d[:-1]))(*hist_block("day", DAY_RECORDS)),
     dict(lot_size=1), "data: 131 bytes, but records 0 to 3"),
    ("record size below a second record", hist_block("second", SEC_RECORDS, size=44),
     dict(kind="second", lot_size=1), "record size 44 is below the 51 bytes"),
    ("negative count", (bytes(61) + (-1).to_bytes(4, "little", signed=True) + bytes(6), b""),
     dict(lot_size=1), "negative record count"),
    ("both scalings", hist_block("day", DAY_RECORDS), dict(lot_size=1, dp_factor=1),
     "give either dp_factor"),
]


@pytest.mark.parametrize("what,block,keywords,message", HIST_ERRORS, ids=[c[0] for c in HIST_ERRORS])
def test_read_hist_refuses_blocks_it_would_read_beyond(what, block, keywords, message):
    with pytest.raises(ValueError, match=message):
        vokutil.read_hist(*block, **keywords)


def test_bad_input_gives_kutils_messages(kutil, tmp_path):
    """The bad arguments of kutil, through the module: the same words after
    each face's name for the argument (kutil's option, Python's argument)."""
    cases = [
        (lambda: vokutil.slots(20240314, "09:00-25:00", freq="1m"), "sessions",
         ["sessions", "--trade-date", 20240314, "--sessions", "09:00-25:00", "--freq", "1m"], "--sessions"),
        (lambda: vokutil.slots(20240314, "10:00-10:00", freq="1m"), "sessions",
         ["sessions", "--trade-date", 20240314, "--sessions", "10:00-10:00", "--freq", "1m"], "--sessions"),
        (lambda: vokutil.sessions(20240230, "9001015"), "trade_date",
         ["sessions", "--trade-date", 20240230, "--sessions", "9001015"], "--trade-date"),
        (lambda: vokutil.slots(20240314, "9001015", freq="7x"), "freq",
         ["sessions", "--trade-date", 20240314, "--sessions", "9001015", "--freq", "7x"], "--freq"),
        (lambda: vokutil.slots(20240314, "9001015", freq="day"), "freq",
         ["sessions", "--trade-date", 20240314, "--sessions", "9001015", "--freq", "day"], "--freq"),
        (lambda: vokutil.fold({"date": [20240311], "open": [1.0], "high": [1.0], "low": [1.0],
                               "close": [1.0], "volume": [1.0]}, "fortnight"), "period",
         ["period", "--freq", "fortnight", str(tmp_path / "none.csv")], "--freq"),
    ]
    for call, argument, args, option in cases:
        done = kutil.run(*args)
        assert done.returncode == 2, args
        message = re.sub(r"^kutil \w+: ", "", done.stderr.strip().splitlines()[0])
        assert message.startswith(option + ": "), message
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == argument + message[len(option):], args


BUFFER_ERRORS = [
    (dict(layout=50), "not a whole number of entries of layout 50"),
    (dict(layout=50, stop=4), "the range 0 to 4 needs 4 entries, so nothing was read"),
    (dict(layout=50, start=3, stop=2), "start 3 is after stop 2"),
    (dict(layout=51), "layout: 51 is not 50 or 74"),
    (dict(layout=50, stop=3, price_divisor=0), "price_divisor: must be a number other than 0"),
    (dict(layout=50, stop=3, volume_base=float("nan")), "volume_base: must be a number other than 0"),
]


@pytest.mark.parametrize("keywords,message", BUFFER_ERRORS)
def test_read_buffer_refuses_bad_ranges_and_factors(keywords, message):
    with pytest.raises(ValueError, match=message):
        vokutil.read_buffer(bytes(53 * 3 + 1), trade_date=20240314, sessions="9001015", **keywords)


BAR_ERRORS = [
    ("tradeDate", [20240314, 20240315], "row 1: trading date 20240315 is not trade_date 20240314"),
    ("time", [90000, 96000], "row 1: field time: 96000 is not a time of day hhmmss"),
    ("time", [90100, 90000], "row 1: time 20240314 20240314 090000 is earlier than"),
    ("high", [1.0, 0.1], "row 1: high 0.1 is below low 0.5"),
    ("volume", [1.0, -1.0], "row 1: field volume: -1 is negative"),
    ("calendarDate", [20240314, 20241314], "row 1: field calendarDate: 20241314 is not a date"),
]


@pytest.mark.parametrize("field,values,message", BAR_ERRORS)
def test_bar_rows_are_checked_as_kutil_checks_them(field, values, message):
    bars = {"tradeDate": [20240314] * 2, "calendarDate": [20240314] * 2, "time": [90000, 90100],
            "open": [1.0] * 2, "high": [1.0] * 2, "low": [0.5] * 2, "close": [1.0] * 2,
            "volume": [1.0] * 2}
    bars[field] = values
    with pytest.raises(ValueError, match=message):
        if field == "tradeDate":  # only one day's tools know the day
            vokutil.coarsen(bars, freq="5m", trade_date=20240314, sessions="9001015")
        else:
            vokutil.filter_faked(bars)


def test_read_buffer_refuses_what_kutil_buffer_refuses(kutil, tmp_path):
    """Bytes of the wrong layout: most entries make bars that cannot be right."""
    junk = b"\xff" * 61 * 100
    path = tmp_path / "junk.bin"
    path.write_bytes(junk)
    done = kutil.run("buffer", path, "--layout", "74", "--trade-date", 20240314, "--sessions", "09:00-11:00")
    assert done.returncode == 2
    words = done.stderr.splitlines()[0].split(": most entries: ", 1)[1]
    with pytest.raises(ValueError) as raised:
        vokutil.read_buffer(junk, 74, trade_date=20240314, sessions="09:00-11:00")
    assert str(raised.value) == "most entries: " + words
    assert "the layout is probably wrong: is it layout 50?" in words


def test_read_buffer_leaves_out_bars_that_are_not_finite_and_warns():
    entries = [(1, 10, 11, 9, 10), (2, float("nan"), 11, 9, 10), (3, 10, 11, 9, 12), (4, 10, 11, 9, 10),
               (5, 10, 11, 9, 10)]
    buffer = b"".join(bytes(12) + struct.pack("<2i4d2ib", n, n, o, h, l, c, 1, n, 48)
                      for n, o, h, l, c in entries)
    with pytest.warns(RuntimeWarning, match=r"2 of the 5 entries with trading are not plausible bars "
                                            r"\(the first at 09:01:00: field open: not a finite number\)"):
        bars = vokutil.read_buffer(buffer, 74, trade_date=20240314, sessions="09:00-09:10", output="numpy")
    assert bars["time"].tolist() == [90000, 90200, 90300, 90400]


def test_dates_before_the_year_1000_follow_one_rule():
    days = {"date": [1000101, 1000104], "open": [1.0, 1.0], "high": [2.0, 3.0], "low": [1.0, 1.0],
            "close": [2.0, 2.0], "volume": [3.0, 3.0]}
    assert vokutil.fold(days, "month", output="numpy")["date"].tolist() == [1000101]
    with pytest.raises(ValueError, match="row 0: field date: 991231 is not a date yyyymmdd"):
        vokutil.fold(dict(days, date=[991231, 1000104]), "month")
    # A date argument takes the same dates, as an int or as eight digits.
    for date in (1000101, "01000101"):
        assert vokutil.sessions(date, "9001015", output="numpy")["startDate"].tolist() == [1000101]
