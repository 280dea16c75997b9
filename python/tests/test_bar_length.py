"""Bars of any length: duration strings and timedeltas against pandas and
Polars on single-session days, and the slot grid on days of several sessions."""

from __future__ import annotations

import datetime

import numpy as np
import pytest

import vokutil

pd = pytest.importorskip("pandas")

DAY = 20240311
SESSION = "09:00-15:00"
MULTI = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-calendar-day"


def _ticks(seed: int = 3, count: int = 4000) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    # Within the session, never at its end: the grids of the two sides then
    # hold the same ticks.
    seconds = np.sort(rng.integers(9 * 3600, 15 * 3600, count))
    return pd.DataFrame({
        "calendarDate": np.full(count, DAY, dtype=np.uint32),
        "time": (seconds // 3600 * 10000 + seconds // 60 % 60 * 100 + seconds % 60).astype(np.uint32),
        "price": 100 + np.cumsum(rng.normal(0, 0.1, count)).round(2),
        "volume": rng.integers(1, 50, count).astype(np.float64),
        "stamp": pd.Timestamp("2024-03-11") + pd.to_timedelta(seconds, unit="s"),
    })


FORMS = [
    ("1min", 60), ("5min", 300), ("1h", 3600), ("90s", 90), ("7m", 420), ("7min", 420),
    ("1h30m", 5400), (datetime.timedelta(seconds=90), 90), (np.timedelta64(7, "m"), 420),
    (pd.Timedelta("13min"), 780), ("45s", 45),
]


def _ours(ticks, freq):
    got = vokutil.bars(ticks[["calendarDate", "time", "price", "volume"]], freq=freq, template=SESSION,
                       output="pandas")
    return got.set_index("timestamp")[["open", "high", "low", "close", "volume"]]


@pytest.mark.parametrize("freq, seconds", FORMS, ids=[str(f) for f, _ in FORMS])
def test_bars_equal_pandas_resample(freq, seconds):
    ticks = _ticks()
    start = pd.Timestamp("2024-03-11 09:00")
    grouped = ticks.set_index("stamp").resample(f"{seconds}s", closed="left", label="left", origin=start)
    want = grouped["price"].ohlc().join(grouped["volume"].sum()).dropna()
    got = _ours(ticks, freq)
    assert list(got.index) == list(want.index)
    np.testing.assert_array_equal(got.to_numpy(), want[["open", "high", "low", "close", "volume"]].to_numpy())


@pytest.mark.parametrize("freq, seconds", FORMS, ids=[str(f) for f, _ in FORMS])
def test_bars_equal_polars_group_by_dynamic(freq, seconds):
    pl = pytest.importorskip("polars")
    ticks = _ticks(seed=5)
    frame = pl.from_pandas(ticks[["stamp", "price", "volume"]])
    start = int(pd.Timestamp("2024-03-11 09:00").timestamp())
    want = (frame.group_by_dynamic("stamp", every=f"{seconds}s", offset=f"{start % seconds}s",
                                   closed="left", label="left")
            .agg(pl.col("price").first().alias("open"), pl.col("price").max().alias("high"),
                 pl.col("price").min().alias("low"), pl.col("price").last().alias("close"),
                 pl.col("volume").sum().alias("volume")))
    got = _ours(ticks, freq)
    assert list(got.index) == list(want["stamp"].to_pandas())
    np.testing.assert_array_equal(got.to_numpy(), want.select("open", "high", "low", "close", "volume").to_numpy())


@pytest.mark.parametrize("freq, listed", [("1min", "1m"), ("60s", "1m"), ("1h", "60m"), ("4h", "240m"),
                                          (datetime.timedelta(minutes=5), "5m"), ("1d", "day")])
def test_a_listed_length_gives_that_frequencys_bars(freq, listed):
    ticks = _ticks()[["calendarDate", "time", "price", "volume"]]
    kw = dict(calendar=vokutil.Calendar(weekend=[]), template=MULTI, output="arrow")
    assert vokutil.bars(ticks, freq=freq, **kw).equals(vokutil.bars(ticks, freq=listed, **kw))


@pytest.mark.parametrize("freq", ["90s", "7m", datetime.timedelta(minutes=13)])
def test_bars_of_several_sessions_follow_the_slot_list(freq):
    calendar = vokutil.Calendar(weekend=[])
    rng = np.random.default_rng(11)
    stamps = pd.Timestamp("2024-03-10 21:00") + pd.to_timedelta(np.sort(rng.integers(0, 18 * 3600, 5000)), unit="s")
    ticks = pd.DataFrame({"timestamp": stamps, "price": rng.normal(10, 1, len(stamps)).round(3),
                          "volume": np.ones(len(stamps))})
    got = vokutil.bars(ticks, freq=freq, calendar=calendar, template=MULTI, fill=True, output="pandas")
    slots = calendar.slots(DAY, MULTI, freq, output="pandas")
    day = got[got["tradeDate"] == DAY]
    assert list(zip(day["calendarDate"], day["time"])) == list(zip(slots["startDate"], slots["startTime"]))
    # Each session starts a slot; only a session's last slot may be shorter.
    sessions = calendar.sessions(DAY, MULTI, output="pandas")
    starts = set(zip(slots["startDate"], slots["startTime"]))
    assert set(zip(sessions["startDate"], sessions["startTime"])) <= starts


@pytest.mark.parametrize("freq, words", [
    (datetime.timedelta(milliseconds=1500), "not a whole number of seconds"),
    (np.timedelta64(2500, "ms"), "not a whole number of seconds"),
    (datetime.timedelta(0), "not a length above zero"),
    (datetime.timedelta(seconds=-60), "not a length above zero"),
    (np.timedelta64(-5, "s"), "not a length above zero"),
    (datetime.timedelta(days=1, seconds=1), "more than a day"),
    (np.timedelta64("NaT"), "NaT"),
    ("0s", "zero length"),
    ("1500ms", "not a whole number of seconds"),
    ("25h", "more than a day"),
    ("7q", "unknown unit"),
])
def test_refused_lengths_name_freq(freq, words):
    ticks = _ticks(count=10)[["calendarDate", "time", "price", "volume"]]
    with pytest.raises(ValueError, match=r"^freq: .*" + words):
        vokutil.bars(ticks, freq=freq, template=SESSION)
    with pytest.raises(ValueError, match=r"^freq: .*" + words):
        vokutil.Calendar(weekend=[]).slots(DAY, SESSION, freq)


def test_freq_of_another_type_is_a_type_error():
    with pytest.raises(TypeError, match="freq"):
        vokutil.bars(_ticks(count=10), freq=90, template=SESSION)
