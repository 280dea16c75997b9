"""bars(threads=): a history cut at trading-day boundaries across threads gives
the bars and summary of one thread."""

from __future__ import annotations

import numpy as np
import pytest

import vokutil
from conftest import assert_same_columns
from test_bars import CALENDAR, TEMPLATE, history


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
    want, want_summary = vokutil.bars(ticks, **args)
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
