"""Price ladders over columns: the table of the examples, kutil parity,
properties over generated prices, pickling and bad tables."""

from __future__ import annotations

import pickle

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

import vokutil

# decimals 2: [0, 10.00) tick 0.01, [10.00, 50.00) tick 0.05, [50.00, open) tick 0.10
TABLE_A = vokutil.spread_table([(0, 1000, 1), (1000, 5000, 5), (5000, None, 10)], decimals=2)


def test_table_a_examples():
    p = [1003, 1000]
    assert vokutil.check_lower(p, TABLE_A).tolist() == [1000, 1000]
    assert vokutil.check_upper(p, TABLE_A).tolist() == [1005, 1000]
    assert vokutil.get_upper(p, TABLE_A).tolist() == [1005, 1005]
    assert vokutil.get_lower(p, TABLE_A).tolist() == [1000, 999]
    assert vokutil.find_lower([1000], TABLE_A).tolist() == [999]
    spread = vokutil.find_spread([1003], TABLE_A)
    assert (spread["tick"][0], spread["bandLower"][0], spread["bandUpper"][0]) == (5, 1000, 5000)


def test_tables_from_a_frame_and_through_pickle_are_the_same():
    frame = pd.DataFrame({"lower": [0, 1000, 5000], "upper": [1000, 5000, None], "tick": [1, 5, 10]})
    for table in (vokutil.spread_table(frame, decimals=2), pickle.loads(pickle.dumps(TABLE_A))):
        assert table.bands == TABLE_A.bands and table.decimals == 2
        prices = np.arange(-50, 6000, 7, dtype=np.int32)
        np.testing.assert_array_equal(vokutil.get_lower(prices, table),
                                      vokutil.get_lower(prices, TABLE_A))


def test_prices_are_read_in_place_and_other_dtypes_converted():
    prices = np.array([1003, 1007], dtype=np.int64)
    assert vokutil.check_upper(prices, TABLE_A).tolist() == [1005, 1010]
    with pytest.raises(ValueError, match="column prices: holds numbers that are not whole"):
        vokutil.check_upper([10.5], TABLE_A)


def test_ladder_equals_kutil(kutil):
    path = kutil.write_csv("bands.csv", ["lower", "upper", "tick"],
                           [["0", "10.00", "0.01"], ["10.00", "50.00", "0.05"], ["50.00", "", "0.10"]])
    prices = np.random.default_rng(11).integers(1, 9000, 200).astype(np.int32)
    text = [f"{p // 100}.{p % 100:02d}" for p in prices]
    want = kutil.table("ladder", "--table", path, *text)
    pairs = [("checkLower", vokutil.check_lower), ("checkUpper", vokutil.check_upper),
             ("lower", vokutil.get_lower), ("upper", vokutil.get_upper)]
    for column, step in pairs:
        got = step(prices, TABLE_A)
        expected = [int(round(float(v) * 100)) for v in want[column]]
        assert got.tolist() == expected, column
    spread = vokutil.find_spread(prices, TABLE_A)
    assert spread["tick"].tolist() == [int(round(float(v) * 100)) for v in want["tick"]]


@settings(max_examples=200, deadline=None)
@given(st.lists(st.integers(-10**6, 10**7), min_size=1, max_size=50),
       st.sampled_from([None, TABLE_A, vokutil.spread_table(fixed_tick=25, decimals=3)]))
def test_snaps_bracket_and_steps_move(prices, table):
    p = np.array(prices, np.int32)
    lower, upper = vokutil.check_lower(p, table), vokutil.check_upper(p, table)
    assert np.all(lower <= p) and np.all(p <= upper)
    assert np.all(vokutil.get_lower(p, table) < p) and np.all(vokutil.get_upper(p, table) > p)
    # A snapped price is on the grid: snapping it again leaves it.
    np.testing.assert_array_equal(vokutil.check_lower(lower, table), lower)


TABLE_ERRORS = [
    (dict(bands=[(0, 10, 0)]), "bands\\[0\\]: field 3 \\(tick\\): 0 is not above 0"),
    (dict(bands=[(10, 10, 1)]), "bands\\[0\\]: field 2 \\(upper\\): 10 is not above the lower bound"),
    (dict(bands=[(0, 2**31, 1)]), "out of the 32-bit range"),
    (dict(bands=[(i, i + 1, 1) for i in range(17)]), "at most 16 bands"),
    (dict(fixed_tick=40000), "fixed_tick: 40000 must be above 0 and at most 32767"),
    (dict(), "give either fixed_tick or bands"),
    (dict(fixed_tick=1, decimals=12), "decimals: 12 is not within 0 to 9"),
]


@pytest.mark.parametrize("keywords,message", TABLE_ERRORS)
def test_bad_tables_are_refused(keywords, message):
    with pytest.raises(ValueError, match=message):
        vokutil.spread_table(**keywords)


def test_values_that_would_wrap_once_scaled_are_refused():
    with pytest.raises(ValueError, match="leaves the 32-bit range once scaled to price_decimals 9"):
        vokutil.check_lower([1], vokutil.spread_table([(0, 2 * 10**8, 1)], decimals=0), price_decimals=9)
    with pytest.raises(ValueError, match=r"prices\[1\]: 2000000000 leaves the 32-bit range"):
        vokutil.check_lower([1, 2 * 10**9], TABLE_A, price_decimals=0)
