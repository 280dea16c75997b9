"""bars(threads=): a history cut at trading-day boundaries across threads gives
the bars and summary of one thread."""

from __future__ import annotations

import dataclasses
import os

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

import vokutil
from conftest import assert_same_columns
from test_bars import CALENDAR, TEMPLATE, history
from vokutil import _bars, _time


def long_history(shuffled: bool) -> dict:
    """Some 300 000 ticks over three months, the trading date left to the calendar."""
    ticks = history(11, first=20240102, last=20240405, per_minute=8)
    del ticks["tradeDate"]
    n = len(ticks["time"])
    rng = np.random.default_rng(3)
    if shuffled:
        # Some ticks written late, as a feed that replays them.
        late = rng.integers(0, n - 500, n // 100)
        for column in ("calendarDate", "time"):
            ticks[column][late], ticks[column][late + 400] = (ticks[column][late + 400],
                                                              ticks[column][late].copy())
    return ticks


@pytest.mark.parametrize("shuffled", [False, True])
@pytest.mark.parametrize("fill", [False, True])
def test_bars_on_threads_equal_one_thread(fill, shuffled):
    ticks = long_history(shuffled)
    args = dict(freq="1m", calendar=CALENDAR, template=TEMPLATE, fill=fill, output="numpy",
                summary=True)
    want, want_summary = vokutil.bars(ticks, threads=1, **args)
    assert want_summary.trading_days > 60
    assert want_summary.sorted == (not shuffled)
    for threads in (0, 2, 3, 8):
        got, got_summary = vokutil.bars(ticks, threads=threads, **args)
        assert_same_columns(got, want)
        assert got_summary == want_summary


@pytest.mark.parametrize("threads", [-1, 1.5, "2", True])
def test_bars_refuse_a_thread_count_that_is_no_count(threads):
    with pytest.raises(ValueError, match="threads"):
        vokutil.bars(history(1), freq="1m", calendar=CALENDAR, template=TEMPLATE, threads=threads)


def chicago_stamps():
    """Some 220 000 ticks over four weeks around 3 November 2024, when
    Chicago's clocks fall back at 07:00 UTC (its local times go back an hour),
    as UTC instants in whole seconds, and the same ticks' local date and time
    there. The instants are the generated wall-clock times 29 hours on, so
    that a Saturday's night-session ticks cross the change."""
    ticks = history(11, first=20241021, last=20241115, per_minute=20)
    del ticks["tradeDate"]
    utc = pd.DatetimeIndex(_time.wall_nanoseconds(ticks["calendarDate"], ticks["time"]) + 29 * 3600 * 10**9,
                           tz="UTC")
    wall = utc.tz_convert("America/Chicago").tz_localize(None).asi8 // 10**9
    days, seconds = np.divmod(wall, 86400)
    local = {"calendarDate": _time.civil_from_days(days).astype(np.uint32),
             "time": (seconds // 3600 * 10000 + seconds // 60 % 60 * 100 + seconds % 60).astype(np.uint32),
             "price": ticks["price"], "volume": ticks["volume"]}
    return utc, local


STAMP_INPUTS = {
    # Naive: wall-clock time, which goes back at the change.
    "polars naive Datetime": lambda utc, v: pl.DataFrame(
        {"timestamp": pl.Series(utc.tz_convert("America/Chicago").tz_localize(None)), **v}),
    "pandas aware": lambda utc, v: pd.DataFrame({"timestamp": utc.tz_convert("America/Chicago"), **v}),
    "arrow aware in UTC": lambda utc, v: pa.table(
        {"timestamp": pa.array(utc.asi8, pa.timestamp("ns", "UTC")), **v}),
}


@pytest.mark.parametrize("kind", STAMP_INPUTS)
@pytest.mark.parametrize("fill", [False, True])
def test_time_stamps_on_threads_give_the_bars_of_their_local_times(kind, fill):
    utc, local = chicago_stamps()
    args = dict(freq="1m", calendar=CALENDAR, template=TEMPLATE, fill=fill, output="numpy", summary=True)
    want, want_summary = vokutil.bars(local, threads=1, **args)
    assert want_summary.trading_days > 15 and not want_summary.sorted
    ticks = STAMP_INPUTS[kind](utc, {"price": local["price"], "volume": local["volume"]})
    for threads in (1, 2, 8):
        got, got_summary = vokutil.bars(ticks, tz="America/Chicago", threads=threads, **args)
        assert_same_columns(got, want)
        # The time stamps themselves order the ticks: those out of order are
        # counted by them, not by the local times.
        assert dataclasses.replace(got_summary, unsorted=0) == dataclasses.replace(want_summary, unsorted=0)


def test_the_default_runs_a_long_history_on_every_core(monkeypatch):
    ticks = long_history(False)
    args = dict(freq="1m", calendar=CALENDAR, template=TEMPLATE, output="numpy", summary=True)
    want = vokutil.bars(ticks, threads=1, **args)
    calls = []
    history_bars = _bars._core.history_bars
    monkeypatch.setattr(_bars._core, "history_bars", lambda *a: calls.append(a[-1]) or history_bars(*a))
    monkeypatch.setattr(_bars, "THREADS_FROM_TICKS", len(ticks["time"]))
    got = vokutil.bars(ticks, **args)
    monkeypatch.setattr(_bars, "THREADS_FROM_TICKS", len(ticks["time"]) + 1)
    vokutil.bars(ticks, **args)
    assert calls == [len(os.sched_getaffinity(0)), 1]
    assert_same_columns(got[0], want[0])
    assert got[1] == want[1]
