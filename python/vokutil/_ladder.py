"""Price ladders over columns of integer prices."""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple

import numpy as np

from . import _convert as cv
from . import _core
from ._core import SpreadTable

Band = Tuple[int, Optional[int], int]


def spread_table(bands: Any = None, *, decimals: int = 0,
                 fixed_tick: Optional[int] = None) -> SpreadTable:
    """A spread table: one tick for every price, or up to sixteen price bands.

    Parameters
    ----------
    bands : sequence of (lower, upper, tick), or a table with those columns
        Bands in table units of 10^-decimals, searched in order; an upper bound of
        None (or a null) is the open-ended band.
    decimals : int
        Decimal places of every table value (0 to 9).
    fixed_tick : int, optional
        Instead of bands: the tick of every price, in table units.

    Returns
    -------
    SpreadTable
        Picklable; pass it to :func:`check_lower` and its siblings.

    Examples
    --------
    >>> table = vokutil.spread_table([(0, 1000, 1), (1000, 5000, 5), (5000, None, 10)],
    ...                              decimals=2)
    >>> vokutil.check_upper([1003], table)
    array([1005], dtype=int32)
    """
    rows: list = []
    if bands is not None and not isinstance(bands, (list, tuple)):
        raw = cv.raw_columns(bands)
        names = [cv.find(raw, name, None) for name in ("lower", "upper", "tick")]
        lists = []
        for name in names:
            values = raw[name]
            values = values.to_pylist() if hasattr(values, "to_pylist") else list(values)
            lists.append(values)
        for lower, upper, tick in zip(*lists):
            if upper is not None and upper != upper:  # NaN marks an open end in pandas
                upper = None
            rows.append((int(lower), None if upper is None else int(upper), int(tick)))
    elif bands is not None:
        rows = [(int(lo), None if up is None else int(up), int(t)) for lo, up, t in bands]
    return SpreadTable(int(decimals), None if fixed_tick is None else int(fixed_tick), rows)


def _prices(prices: Any) -> np.ndarray:
    return cv.as_dtype("prices", cv.to_numpy("prices", prices), np.int32)


def _decimals(table: Optional[SpreadTable], price_decimals: Optional[int]) -> int:
    if price_decimals is not None:
        return int(price_decimals)
    return table.decimals if table is not None else 0


def _step(name: str, doc: str):
    def step(prices: Any, table: Optional[SpreadTable] = None, *,
             price_decimals: Optional[int] = None) -> np.ndarray:
        return _core.ladder(name, _prices(prices), table, _decimals(table, price_decimals))

    step.__name__ = step.__qualname__ = name
    step.__doc__ = doc + """

    Parameters
    ----------
    prices : array-like of int
        Prices in units of 10^-price_decimals (converted once to int32).
    table : SpreadTable, optional
        The spread table; None is a fixed tick of one price unit.
    price_decimals : int, optional
        Decimal places of the prices (default: the table's).

    Returns
    -------
    numpy.ndarray[int32]
        One price per input price. A table value or price that would leave the
        32-bit range once scaled is refused with ValueError.
    """
    return step


check_lower = _step("check_lower", "The valid price at or below each price.")
check_upper = _step("check_upper", "The valid price at or above each price.")
find_lower = _step("find_lower", "The next price below each on-grid price.")
find_upper = _step("find_upper", "Each price plus the tick of its band.")
get_lower = _step("get_lower", "The next price strictly below each price.")
get_upper = _step("get_upper", "The next price strictly above each price.")


def find_spread(prices: Any, table: Optional[SpreadTable] = None, *,
                price_decimals: Optional[int] = None, output: str = "numpy"):
    """The tick of each price's band and the band's bounds, in price units.

    Returns
    -------
    table
        Columns tick, bandLower, bandUpper (int32); a bound that no band gives
        (fixed tick, no table) is INVALID read as int32.
    """
    cv.check_output(output)
    return cv.result(_core.find_spread(_prices(prices), table, _decimals(table, price_decimals)),
                     output)
