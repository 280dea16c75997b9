"""vokutil.BarStream: the bars of vokutil.bars chunk by chunk, its pickles in
a fresh process, and its misuse in Python's words."""

from __future__ import annotations

import pickle
import subprocess
import sys

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import vokutil
from conftest import assert_same_columns

NIGHT = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00"
FIELDS = ["tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume", "flags"]


def history(seed: int, days: int = 6, per_day: int = 300) -> dict:
    """Ticks in time order over `days` calendar days from Monday 2024-03-11,
    at random seconds of every day (breaks and the weekend too), many to a
    minute, with whole volumes."""
    rng = np.random.default_rng(seed)
    dates, times = [], []
    start = np.datetime64("2024-03-11")
    for d in range(days):
        date = int(str(start + d).replace("-", ""))
        seconds = np.sort(rng.integers(0, 86400, per_day))
        dates += [date] * per_day
        times += [int(s // 3600 * 10000 + s // 60 % 60 * 100 + s % 60) for s in seconds]
    n = len(dates)
    price = 100 + rng.integers(-40, 40, n) / 4
    return {"calendarDate": np.array(dates, np.uint32), "time": np.array(times, np.uint32),
            "price": price, "volume": rng.integers(0, 20, n).astype(np.float64)}


def rows(ticks: dict, a: int, b: int) -> dict:
    return {k: v[a:b] for k, v in ticks.items()}


def concat(parts) -> dict:
    return {k: np.concatenate([p[k] for p in parts]) for k in FIELDS}


CALENDAR = vokutil.Calendar(holidays=[20240313])


@settings(max_examples=30, deadline=None)
@given(seed=st.integers(0, 2**16), freq=st.sampled_from(["1m", "5m", "90s", "day"]), fill=st.booleans(),
       cuts=st.lists(st.integers(0, 1800), max_size=12), advance=st.lists(st.booleans(), max_size=12))
def test_any_chunking_gives_the_bars_of_one_call(seed, freq, fill, cuts, advance):
    ticks = history(seed)
    n = len(ticks["price"])
    whole, counts = vokutil.bars(ticks, freq=freq, calendar=CALENDAR, template=NIGHT, fill=fill,
                                 output="numpy", summary=True)
    # advance_to up to the last real bar's first tick, as the fill bars of
    # the one call end with the last real bar: the fewest leading ticks that
    # make all its real bars.
    real = int(np.count_nonzero(whole["flags"] & vokutil.REAL_BAR_FLAG))
    lo, hi = 0, n
    while lo < hi:
        mid = (lo + hi) // 2
        made = vokutil.bars(rows(ticks, 0, mid), freq=freq, calendar=CALENDAR, template=NIGHT,
                            output="numpy", summary=True)[0]["flags"].size if mid else 0
        lo, hi = (mid + 1, hi) if made < real else (lo, mid)
    last_real = lo
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq=freq, fill=fill, output="numpy")
    parts, at = [], 0
    for cut, go in zip(sorted(set(cuts)) + [n], advance + [False] * (len(cuts) + 1)):
        cut = min(cut, n)
        parts.append(stream.push(rows(ticks, at, max(cut, at))))
        at = max(cut, at)
        if go and at < last_real:
            parts.append(stream.advance_to((int(ticks["calendarDate"][at]), int(ticks["time"][at]))))
    parts.append(stream.push(rows(ticks, at, n)))
    parts.append(stream.finish())
    assert_same_columns(concat(parts), {k: whole[k] for k in FIELDS})
    summary = stream.summary
    assert {k: summary[k] for k in counts.__dataclass_fields__ if k in summary} == \
        {k: getattr(counts, k) for k in counts.__dataclass_fields__ if k in summary}
    assert summary["late"] == 0


def test_single_tick_pushes_and_a_pickle_midway_continue_identically():
    ticks = history(7, days=3, per_day=200)
    n = len(ticks["price"])
    whole = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=NIGHT, output="numpy", summary=True)[0]
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy")
    parts = []
    for i in range(n):
        parts.append(stream.push(rows(ticks, i, i + 1)))
        if i % 97 == 0:
            stream = pickle.loads(pickle.dumps(stream))
    parts.append(stream.finish())
    assert_same_columns(concat(parts), {k: whole[k] for k in FIELDS})


RESUME = """
import pickle, sys
import numpy as np
stream, rest = pickle.loads(sys.stdin.buffer.read())
out = [stream.push(rest), stream.finish()]
sys.stdout.buffer.write(pickle.dumps({k: np.concatenate([o[k] for o in out]) for k in out[0]}))
"""


def test_a_pickle_continues_in_a_fresh_process():
    ticks = history(3, days=3, per_day=300)
    n = len(ticks["price"])
    whole = vokutil.bars(ticks, freq="5m", calendar=CALENDAR, template=NIGHT, fill=True, output="numpy",
                         summary=True)[0]
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="5m", fill=True, output="numpy")
    first = stream.push(rows(ticks, 0, n // 2))
    done = subprocess.run([sys.executable, "-c", RESUME], input=pickle.dumps((stream, rows(ticks, n // 2, n))),
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    rest = pickle.loads(done.stdout)
    assert_same_columns(concat([first, rest]), {k: whole[k] for k in FIELDS})


def test_a_session_end_tick_closes_past_the_end_or_after_the_delay():
    ticks = {"calendarDate": np.array([20240311], np.uint32), "time": np.array([101500], np.uint32),
             "price": [10.0], "volume": [1.0]}
    for delay, closes_at in ((0, (20240311, 101501)), (5, (20240311, 101505))):
        stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", close_delay=delay, output="numpy")
        stream.push(ticks)
        before = (closes_at[0], closes_at[1] - 1)
        assert stream.advance_to(before)["close"].size == 0
        assert stream.forming()["close"].tolist() == [10.0]
        assert stream.advance_to(closes_at)["close"].tolist() == [10.0]
        assert stream.forming()["close"].size == 0


def test_late_ticks_are_dropped_and_counted_or_refused():
    first = {"calendarDate": np.array([20240311, 20240311], np.uint32),
             "time": np.array([90010, 90530], np.uint32), "price": [10.0, 11.0], "volume": [1.0, 1.0]}
    late = {"calendarDate": np.array([20240311], np.uint32), "time": np.array([90030], np.uint32),
            "price": [99.0], "volume": [1.0]}
    drop = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy")
    drop.push(first)
    assert drop.push(late)["close"].size == 0
    assert drop.summary["late"] == 1 and drop.summary["late_dropped"] == 1
    refuse = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", late="error", output="numpy")
    refuse.push(first)
    with pytest.raises(ValueError, match="row 0: the tick at 20240311 09:00:30 is late"):
        refuse.push(late)
    assert refuse.summary["ticks"] == 2  # as it was before the refused chunk


@pytest.mark.parametrize("call, error, words", [
    (lambda s: s.advance_to((20240311, 90000)), RuntimeError, "advance_to: 20240311 09:00:00 goes back"),
    (lambda s: (s.finish(), s.push({"calendarDate": [20240311], "time": [100000], "price": [1.0],
                                     "volume": [1.0]})), RuntimeError, "push: the stream is finished"),
    (lambda s: (s.finish(), s.finish()), RuntimeError, "finish: the stream is finished already"),
    (lambda s: s.advance_to((20240311, 96000)), ValueError, "advance_to: 20240311 96000 is not a date"),
    (lambda s: s.advance_to((1, 2, 3)), ValueError, "moment: give"),
])
def test_misuse_is_told_in_python_words(call, error, words):
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy")
    stream.advance_to((20240311, 100000))
    with pytest.raises(error, match=words):
        call(stream)


@pytest.mark.parametrize("kwargs, words", [
    ({"freq": "7x"}, "freq: "),
    ({"freq": "1m", "late": "later"}, "late: 'later' is not one of"),
    ({"freq": "1m", "revise_window": 3}, "revise_window: a revise window needs"),
    ({"freq": "1m", "close_delay": -1}, "close_delay: -1 is not 0 to 86400"),
    ({"freq": "1m", "output": "excel"}, "output: "),
])
def test_bad_options_name_the_argument(kwargs, words):
    with pytest.raises(ValueError, match=words):
        vokutil.BarStream(CALENDAR, NIGHT, **kwargs)


def test_restoring_over_another_calendar_is_refused():
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy")
    state = stream._core.save()
    with pytest.raises(ValueError, match="another calendar or session template"):
        vokutil._core._restore_bar_stream(state, vokutil.Calendar(), vokutil.SessionTemplate.of(NIGHT))


def test_output_kinds_follow_bars():
    ticks = history(1, days=1, per_day=50)
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="arrow")
    table = stream.push(ticks)
    assert "timestamp" in table.column_names
    whole = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=NIGHT, summary=True)[0]
    assert table.num_rows == whole.num_rows - 1  # all but the open bar


def test_the_live_feed_example_prints_the_bars_of_one_call():
    from pathlib import Path

    example = Path(__file__).resolve().parents[2] / "examples" / "live_bars.py"
    done = subprocess.run([sys.executable, str(example), "--seed", "4"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1].endswith("the same as one vokutil.bars call: True")
    assert len(done.stdout.splitlines()) > 100


def test_push_tick_is_push_of_one_row():
    ticks = history(9, days=2, per_day=300)
    rows_stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", fill=True, output="numpy")
    tick_stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", fill=True, output="numpy")
    by_rows, by_ticks = [], []
    for i in range(len(ticks["price"])):
        by_rows.append(rows_stream.push(rows(ticks, i, i + 1)))
        out = tick_stream.push_tick(int(ticks["calendarDate"][i]), int(ticks["time"][i]),
                                    float(ticks["price"][i]), float(ticks["volume"][i]))
        assert (out is None) == (by_rows[-1]["close"].size == 0)
        if out is not None:
            by_ticks.append(out)
    assert_same_columns(concat(by_ticks), concat(by_rows))
    assert tick_stream.summary == rows_stream.summary


@pytest.mark.parametrize("moment, closes", [
    ((20240311, 90059), False),
    ((20240311, 90100), True),
    (np.datetime64("2024-03-11T09:01:00"), True),  # naive: wall-clock time
    ("2024-03-11T09:00:59", False),
    ("2024-03-11T01:01:00+00:00", True),  # an instant, read in tz
    (__import__("datetime").datetime(2024, 3, 11, 1, 0, 59, tzinfo=__import__("datetime").timezone.utc), False),
])
def test_advance_to_reads_its_moment_as_the_ticks_times_are_read(moment, closes):
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", tz="Asia/Shanghai", output="numpy")
    stream.push({"calendarDate": np.array([20240311], np.uint32), "time": np.array([90010], np.uint32),
                 "price": [10.0], "volume": [1.0]})
    assert stream.advance_to(moment)["close"].size == (1 if closes else 0)


def test_revise_emits_the_late_ticks_bar_again_flagged():
    first = {"calendarDate": np.array([20240311, 20240311], np.uint32),
             "time": np.array([90010, 90530], np.uint32), "price": [10.0, 11.0], "volume": [1.0, 1.0]}
    late = {"calendarDate": np.array([20240311], np.uint32), "time": np.array([90030], np.uint32),
            "price": [12.0], "volume": [2.0]}
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", late="revise", revise_window=5, output="numpy")
    assert stream.push(first)["time"].tolist() == [90000]
    again = stream.push(late)
    assert again["time"].tolist() == [90000] and again["close"].tolist() == [12.0]
    assert again["volume"].tolist() == [3.0]
    assert again["flags"][0] & vokutil.BAR_REVISED_FLAG and again["flags"][0] & vokutil.REAL_BAR_FLAG
    assert stream.summary["revisions"] == 1 and stream.summary["late_dropped"] == 0
    restored = pickle.loads(pickle.dumps(stream))  # the kept bars travel with it
    assert restored.push({**late, "time": np.array([90040], np.uint32)})["close"].tolist() == [12.0]


@pytest.mark.parametrize("output", ["arrow", "numpy", "pandas", "polars"])
@pytest.mark.parametrize("tz", [None, "Asia/Shanghai"])
def test_a_push_that_closes_no_bar_gives_the_empty_bars_of_every_call(output, tz):
    # A push that closes nothing makes its empty columns apart from the
    # library's; they must be those of an advance_to that closes nothing.
    pytest.importorskip(output if output != "arrow" else "pyarrow")
    if tz is None:
        first = {"calendarDate": np.array([20240311], np.uint32), "time": np.array([90010], np.uint32),
                 "price": np.array([10.0]), "volume": np.array([1.0])}
        moment = (20240311, 90020)
    else:
        import pyarrow as pa

        # 2024-03-11 09:00:10 in Shanghai.
        first = pa.table({"timestamp": pa.array([(1710115200 + 3610) * 10**9], pa.timestamp("ns", "UTC")),
                          "price": [10.0], "volume": [1.0]})
        moment = (20240311, 90020)
    stream = vokutil.BarStream(vokutil.Calendar(), "09:00-15:00", freq="1m", output=output, tz=tz)
    pushed = stream.push(first)
    advanced = stream.advance_to(moment)
    assert type(pushed) is type(advanced)
    if output == "numpy":
        assert list(pushed) == list(advanced)
        assert [(v.dtype, v.shape) for v in pushed.values()] == [(v.dtype, v.shape) for v in advanced.values()]
    elif output == "arrow":
        assert pushed.schema == advanced.schema and pushed.num_rows == 0
    elif output == "pandas":
        assert list(pushed.dtypes.items()) == list(advanced.dtypes.items()) and len(pushed) == 0
    else:
        assert pushed.schema == advanced.schema and pushed.height == 0


@pytest.mark.parametrize("late,window", [("drop", 0), ("error", 0), ("revise", 5)])
@pytest.mark.parametrize("largest", [1, 17, 400])
def test_a_fall_back_hour_with_utc_input_is_not_late(largest, late, window):
    # America/New_York falls back at 2024-11-03 06:00 UTC (02:00 EDT to
    # 01:00 EST): the ticks of the repeated hour's second pass go back in
    # local time into closed slots, but not in instant, so they are not late
    # whatever the policy: they revise the bars, and each bar's last version
    # is the bar of the whole-history call; but for the slot open when the
    # hour repeats, whose ticks are folded in the order pushed: its extremes
    # and volume are the same.
    import pyarrow as pa

    rng = np.random.default_rng(largest)
    start = 1730608200  # 2024-11-03 04:30 UTC, 00:30 EDT
    seconds = np.sort(start + rng.choice(3 * 3600, size=900, replace=False))
    prices = np.round(100 + np.cumsum(rng.integers(-2, 3, size=seconds.size)) * 0.1, 1)
    volumes = rng.integers(1, 20, size=seconds.size).astype(np.float64)
    ticks = pa.table({"timestamp": pa.array(seconds * 10**9, pa.timestamp("ns", "UTC")),
                      "price": prices, "volume": volumes})
    calendar = vokutil.Calendar(weekend=[])
    kw = dict(freq="1m", tz="America/New_York", output="numpy")
    whole = vokutil.bars(ticks, calendar=calendar, template="00:00-03:00", **kw)
    stream = vokutil.BarStream(calendar, "00:00-03:00", late=late, revise_window=window, **kw)
    parts, at = [], 0
    while at < ticks.num_rows:
        n = int(rng.integers(0, largest + 1))
        parts.append(stream.push(ticks.slice(at, n)))
        at += n
    parts.append(stream.finish())
    last = {}
    for part in parts:
        for i in range(part["time"].size):
            last[(int(part["calendarDate"][i]), int(part["time"][i]))] = {
                name: part[name][i] for name in ("open", "high", "low", "close", "volume", "flags")}
    assert stream.summary["revisions"] > 0
    assert stream.summary["late"] == 0
    assert sorted(last) == list(zip(whole["calendarDate"].tolist(), whole["time"].tolist()))
    first_pass_end = seconds[seconds < 1730613600][-1] - 4 * 3600  # EDT, as local seconds of the day
    open_slot = (20241103, (first_pass_end % 86400) // 3600 * 10000 + (first_pass_end % 3600) // 60 * 100)
    for i, key in enumerate(sorted(last)):
        got = last[key]
        for name in ("high", "low", "volume") if key == open_slot else ("open", "high", "low", "close", "volume"):
            assert got[name] == whole[name][i], (key, name)
        assert got["flags"] & ~vokutil.BAR_REVISED_FLAG == whole["flags"][i], key


# ---- Streams with fields

FIELD_NAMES = ["turnover", "vwap", "trades", "ticks", "buyVolume", "sellVolume", "firstTime", "lastTime",
               "openInterest"]


def with_field_columns(ticks: dict, seed: int) -> dict:
    rng = np.random.default_rng(seed + 1)
    n = len(ticks["price"])
    return dict(ticks, side=rng.integers(-1, 2, n).astype(np.int8),
                openInterest=5000 + np.cumsum(rng.integers(-3, 4, n)).astype(np.float64))


@settings(max_examples=25, deadline=None)
@given(seed=st.integers(0, 2**16), freq=st.sampled_from(["1m", "5m", "day"]), fill=st.booleans(),
       sides=st.booleans(), cuts=st.lists(st.integers(0, 1800), max_size=12),
       pickles=st.lists(st.booleans(), max_size=12))
def test_fields_of_any_chunking_are_those_of_one_call(seed, freq, fill, sides, cuts, pickles):
    ticks = with_field_columns(history(seed), seed)
    if not sides:
        del ticks["side"]
    n = len(ticks["price"])
    whole = vokutil.bars(ticks, freq=freq, calendar=CALENDAR, template=NIGHT, fill=fill, output="numpy",
                         fields=FIELD_NAMES, multiplier=3.0, summary=True)[0]
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq=freq, fill=fill, output="numpy", fields=FIELD_NAMES,
                               multiplier=3.0)
    parts, at = [], 0
    for cut, again in zip(sorted(set(cuts)) + [n], pickles + [False] * (len(cuts) + 1)):
        cut = max(min(cut, n), at)
        parts.append(stream.push(rows(ticks, at, cut)))
        at = cut
        if again:
            stream = pickle.loads(pickle.dumps(stream))
    parts.append(stream.finish())
    names = FIELDS + FIELD_NAMES
    got = {k: np.concatenate([p[k] for p in parts]) for k in names}
    assert_same_columns(got, {k: whole[k] for k in names})


def test_fields_of_single_ticks_and_push_tick_with_a_pickle_midway():
    ticks = history(9, days=2, per_day=150)
    n = len(ticks["price"])
    names = ["turnover", "vwap", "trades", "ticks", "buyVolume", "sellVolume", "firstTime", "lastTime"]
    whole = vokutil.bars(ticks, freq="1m", calendar=CALENDAR, template=NIGHT, fill=True, output="numpy",
                         fields=["all"], summary=True)[0]
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", fill=True, output="numpy", fields=["all"])
    parts = []
    for i in range(n):
        if i % 2:
            parts.append(stream.push(rows(ticks, i, i + 1)))
        else:
            got = stream.push_tick(int(ticks["calendarDate"][i]), int(ticks["time"][i]), float(ticks["price"][i]),
                                   float(ticks["volume"][i]))
            if got is not None:
                parts.append(got)
        if i % 89 == 0:
            stream = pickle.loads(pickle.dumps(stream))
            forming = stream.forming()
            assert set(names) <= set(forming)
    parts.append(stream.finish())
    got = {k: np.concatenate([p[k] for p in parts]) for k in FIELDS + names}
    assert_same_columns(got, {k: whole[k] for k in FIELDS + names})


def test_a_push_with_fields_that_closes_no_bar_gives_the_field_columns():
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy", fields=["vwap", "trades"])
    empty = stream.push({"calendarDate": [20240311], "time": [90010], "price": [10.0], "volume": [2.0]})
    assert empty["vwap"].dtype == np.float64 and empty["trades"].dtype == np.int64
    assert empty["vwap"].size == 0 and "turnover" not in empty
    bars = stream.finish()
    assert bars["vwap"].tolist() == [10.0] and bars["trades"].tolist() == [2 // 2]


@pytest.mark.parametrize("kwargs, words", [
    ({"fields": ["imbalance"]}, "fields: 'imbalance' is a field of information bars"),
    ({"fields": ["nope"]}, "fields: 'nope' is not a field of time bars"),
    ({"fields": "vwap"}, "fields: 'vwap' is not a list"),
    ({"fields": ["vwap"], "multiplier": 0}, "multiplier: 0 is not a finite number above 0"),
])
def test_bad_field_options_name_the_argument(kwargs, words):
    with pytest.raises(ValueError, match=words.replace("(", r"\(").replace(")", r"\)")):
        vokutil.BarStream(CALENDAR, NIGHT, freq="1m", **kwargs)


def test_open_interest_asked_for_needs_its_column_in_each_push():
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy", fields=["openInterest"])
    with pytest.raises(ValueError, match="fields: openInterest needs an openInterest column"):
        stream.push({"calendarDate": [20240311], "time": [90010], "price": [10.0], "volume": [2.0]})


def test_a_revised_bar_comes_with_its_fields():
    stream = vokutil.BarStream(CALENDAR, NIGHT, freq="1m", output="numpy", late="revise", revise_window=5,
                               fields=["turnover", "vwap", "trades", "buyVolume", "lastTime"])
    first = stream.push({"calendarDate": [20240311, 20240311], "time": [90010, 90105], "price": [10.0, 11.0],
                         "volume": [1.0, 2.0], "side": [1, 1]})
    assert first["turnover"].tolist() == [10.0]
    again = stream.push({"calendarDate": [20240311], "time": [90030], "price": [12.0], "volume": [3.0],
                         "side": [1]})
    assert again["flags"].tolist() == [vokutil.REAL_BAR_FLAG | vokutil.BAR_REVISED_FLAG]
    assert again["turnover"].tolist() == [46.0] and again["vwap"].tolist() == [11.5]
    assert again["trades"].tolist() == [2] and again["buyVolume"].tolist() == [4.0]
    assert again["lastTime"].tolist() == [20240311090030]
    restored = pickle.loads(pickle.dumps(stream))  # the kept bar's fields travel with it
    late = restored.push({"calendarDate": [20240311], "time": [90040], "price": [10.0], "volume": [1.0]})
    assert late["turnover"].tolist() == [56.0] and late["buyVolume"].tolist() == [4.0]  # no side: unsigned


def test_threads_sharing_a_stream_lose_no_tick():
    # Each call lets the GIL go while the library works; calls on one stream
    # from several threads take turns, so every tick is folded once. The
    # ticks all fall into one minute: whatever the order, one bar of them.
    import threading

    stream = vokutil.BarStream(vokutil.Calendar(), "09:00-15:00", freq="1m", output="numpy")
    threads, per_thread = 4, 20000
    start = threading.Barrier(threads)

    def feed(k):
        start.wait()
        for i in range(per_thread):
            stream.push_tick(20240311, 90000 + i % 60, 100.0 + k, 1.0)
            if i % 1000 == 0:
                stream.summary

    workers = [threading.Thread(target=feed, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    bars = stream.finish()
    summary = stream.summary
    assert summary["ticks"] == summary["used"] == threads * per_thread
    assert bars["volume"].tolist() == [threads * per_thread]
    assert (bars["low"][0], bars["high"][0]) == (100.0, 100.0 + threads - 1)
