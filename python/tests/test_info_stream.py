"""vokutil.InfoBarStream against vokutil.info_bars over the same ticks: any
chunking, advance_to the next tick, pickles and copies give the same bars and
counts; late ticks and misuse in Python words."""

from __future__ import annotations

import copy
import pickle

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import vokutil
from test_info_bars import CALENDAR, CASES, TEMPLATE, history, one_day

COLUMNS = ("calendarDate", "time", "price", "volume", "side", "openInterest")


def whole(t, o):
    return vokutil.info_bars(t, calendar=CALENDAR, template=TEMPLATE, output="numpy", summary=True, **o)


def rows(t, begin, end):
    return {k: v[begin:end] for k, v in t.items()}


def real_time(hhmmss):
    return hhmmss <= 240000 and hhmmss % 100 < 60 and hhmmss // 100 % 100 < 60


def streamed(t, o, cuts, actions):
    """The ticks pushed in the chunks between `cuts`, each push followed by
    its action: advance to the next tick, pickle, copy, look at the forming
    bar, or nothing."""
    s = vokutil.InfoBarStream(calendar=CALENDAR, template=TEMPLATE, output="numpy", **o)
    parts = []
    n = len(t["price"])
    bounds = [0] + sorted(cuts) + [n]
    for k, (begin, end) in enumerate(zip(bounds, bounds[1:])):
        parts.append(s.push(rows(t, begin, end)))
        action = actions[k % len(actions)] if actions else "none"
        if action == "advance" and end < n and real_time(int(t["time"][end])):
            parts.append(s.advance_to((int(t["calendarDate"][end]), int(t["time"][end]))))
        elif action == "pickle":
            s = pickle.loads(pickle.dumps(s))
        elif action == "copy":
            s = copy.deepcopy(s)
        elif action == "forming":
            s.forming()
    parts.append(s.finish())
    bars = {name: np.concatenate([p[name] for p in parts]) for name in parts[-1]}
    return bars, s.summary


def assert_same(t, o, cuts, actions):
    want, summary = whole(t, o)
    got, counts = streamed(t, o, cuts, actions)
    assert set(got) == set(want)
    for name in want:
        # NaN where the whole call has NaN, and the same bits elsewhere.
        np.testing.assert_array_equal(got[name], want[name], err_msg=name)
        assert got[name].dtype == want[name].dtype, name
    for name, value in vars(summary).items():
        assert counts[name] == value, name
    assert counts["late"] == 0


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=st.sampled_from(CASES), seed=st.integers(1, 3), sides=st.booleans(),
       cuts=st.lists(st.integers(0, 3000), max_size=12),
       actions=st.lists(st.sampled_from(["none", "advance", "pickle", "copy", "forming"]), max_size=6))
def test_any_chunking_gives_the_bars_of_info_bars(case, seed, sides, cuts, actions):
    t = history(seed, sides=sides)
    t["openInterest"] = np.arange(len(t["price"]), dtype=float)
    assert_same(t, case, cuts, actions)


@pytest.mark.parametrize("case", CASES[:6] + CASES[-4:])
def test_single_ticks_give_the_bars_of_info_bars(case):
    t = history(4, days=4, per_day=200, sides=True)
    want, summary = whole(t, case)
    s = vokutil.InfoBarStream(calendar=CALENDAR, template=TEMPLATE, output="numpy", **case)
    parts = []
    for i in range(len(t["price"])):
        got = s.push_tick(int(t["calendarDate"][i]), int(t["time"][i]), float(t["price"][i]),
                          float(t["volume"][i]), int(t["side"][i]))
        if got is not None:
            parts.append(got)
    parts.append(s.finish())
    for name in want:
        np.testing.assert_array_equal(np.concatenate([p[name] for p in parts]), want[name], err_msg=name)
    assert s.summary["bars"] == summary.bars


def test_late_ticks_are_dropped_or_refused():
    t = one_day([1.0] * 6)
    early = rows(t, 1, 2)
    for late in ("drop", "error"):
        s = vokutil.InfoBarStream(threshold=2.0, template="09:00-15:00", output="numpy", late=late)
        s.push(rows(t, 0, 4))
        if late == "error":
            before = pickle.dumps(s)
            with pytest.raises(ValueError, match=r"^push: tick 0 at \d+ \d+ is late"):
                s.push(early)
            assert pickle.dumps(s) == before
        else:
            assert len(s.push(early)["volume"]) == 0
            assert (s.summary["late"], s.summary["late_dropped"]) == (1, 1)
        s.push(rows(t, 4, 6))
        s.finish()
        assert s.summary["bars"] == 3


def test_misuse_in_python_words():
    template = "09:00-15:00"
    with pytest.raises(ValueError, match="^late: 'revise'.*not revised"):
        vokutil.InfoBarStream(threshold=1.0, template=template, late="revise")
    with pytest.raises(ValueError, match=r"^threshold\b"):
        vokutil.InfoBarStream(threshold=0.0, template=template)
    with pytest.raises(ValueError, match=r"^bar_span\b"):
        vokutil.InfoBarStream(threshold="ewma", kind="imbalance", bar_span=0.5, trade_span=2,
                              initial_trades=2, h_min=1.0, template=template)
    s = vokutil.InfoBarStream(threshold=10.0, template=template, output="numpy")
    with pytest.raises(ValueError, match=r"^push: tick 1: volume"):
        s.push(one_day([1.0, -2.0]))
    with pytest.raises(ValueError, match="^side"):
        s.push_tick(20240314, 90000, 10.0, 1.0, side=2)
    with pytest.raises(ValueError, match="^advance_to: 20240230"):
        s.advance_to((20240230, 100000))
    s.advance_to((20240314, 100000))
    with pytest.raises(RuntimeError, match="^advance_to: .*before"):
        s.advance_to((20240314, 90000))
    s.finish()
    with pytest.raises(RuntimeError, match="^push: the stream is finished"):
        s.push(one_day([1.0]))


def test_open_interest_is_told_by_the_first_ticks():
    t = one_day([1.0] * 4)
    t["openInterest"] = np.array([5.0, 6.0, 7.0, 8.0])
    s = vokutil.InfoBarStream(threshold=2.0, template="09:00-15:00", output="numpy")
    assert len(s.push(rows(t, 0, 0))["volume"]) == 0
    assert s.push(rows(t, 0, 2))["openInterest"].tolist() == [6.0]
    with pytest.raises(ValueError, match="^openInterest"):
        s.push({k: v[2:] for k, v in t.items() if k != "openInterest"})
    assert s.finish()["openInterest"].tolist() == []


def test_outputs_and_frames():
    pd = pytest.importorskip("pandas")
    t = one_day([400.0] * 5)
    s = vokutil.InfoBarStream(threshold=1000.0, template="09:00-15:00", output="same")
    frame = s.push(pd.DataFrame(t))
    assert isinstance(frame, pd.DataFrame)
    assert frame["volume"].tolist() == [1200.0]
    assert list(frame.columns) == list(vokutil.info_bars(t, threshold=1000.0, template="09:00-15:00",
                                                         output="numpy"))


def test_docstring_examples_hold():
    import doctest
    import importlib

    failures, attempted = doctest.testmod(importlib.import_module("vokutil._info_stream"),
                                          globs={"vokutil": vokutil}, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert failures == 0 and attempted > 0


def test_threads_sharing_a_stream_lose_no_tick():
    # Each call lets the GIL go while the library works; calls on one stream
    # from several threads take turns, so every tick is folded once, and the
    # first chunks of two threads make one library stream. Tick bars of 7
    # trades: whatever the order, the day's trades are all in its bars.
    import threading

    s = vokutil.InfoBarStream(threshold=7.0, clock="tick", template="09:00-15:00", output="numpy")
    threads, per_thread = 4, 20000
    start = threading.Barrier(threads)
    parts = [[] for _ in range(threads)]

    def feed(k):
        start.wait()
        for i in range(per_thread):
            got = s.push_tick(20240311, 90000, 100.0 + k, 1.0)
            if got is not None:
                parts[k].append(got["volume"])
            if i % 1000 == 0:
                s.summary

    workers = [threading.Thread(target=feed, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    last = s.finish()["volume"]
    summary = s.summary
    assert summary["ticks"] == summary["used"] == threads * per_thread
    closed = np.concatenate([v for p in parts for v in p])
    assert (closed == 7.0).all() and closed.sum() + last.sum() == threads * per_thread
