"""Information bars: tick, volume, value, imbalance and runs bars of whole histories."""

from __future__ import annotations

import dataclasses
import math
import re
from typing import Any, Mapping, Optional, Union

import numpy as np

from . import _convert as cv
from . import _core, _guard
# Bits of the flags column beside REAL_BAR_FLAG.
from ._core import CAPPED_FLAG, PARTIAL_FLAG, SPLIT_FLAG, WARM_UP_FLAG
from ._bars import (BarsSummary, Calendar, SessionTemplate, _checked_calendar, _date,
                    _optional_tick_columns, _template_of, _tick_columns)

_KINDS = {"threshold": 0, "imbalance": 1, "runs": 2}
_CLOCKS = {"tick": 0, "volume": 1, "value": 2}
_OVERSHOOT = {"keep": 0, "carry": 1, "split": 2}
_RUNS = {"book": 0, "consecutive": 1}
_SCOPES = {"trading_day": 0, "session": 1, "never": 2}
_PARTIAL = {"keep": True, "drop": False}


# The library's option names, as this function calls them.
_NAMES = {
    "kind": "kind", "clock": "clock", "multiplier": "multiplier", "overshoot": "overshoot",
    "runsRule": "runs", "scope": "scope", "mode": "threshold", "threshold": "threshold",
    "dayThresholds": "threshold", "barsPerDay": "bars_per_day", "lookbackDays": "lookback",
    "initialThreshold": "initial_threshold", "barSpan": "bar_span", "tradeSpan": "trade_span",
    "initialExpectedTrades": "initial_trades", "hMin": "h_min", "minExpectedTrades": "t_min",
    "maxExpectedTrades": "t_max",
}


@dataclasses.dataclass(frozen=True)
class InfoBarsSummary(BarsSummary):
    """What :func:`info_bars` made of the ticks: every tick is counted once, in
    `used`, in `dropped_ticks` or under one reason for leaving it out."""

    partial_bars: int
    dropped_bars: int
    dropped_ticks: int


# The counts of the library's summary, in the order the extension gives them.
_COUNTS = ("ticks", "bars", "trading_days", "used", "outside_sessions", "non_trading_days",
           "trade_date_mismatch", "invalid_time", "unsorted", "sorted", "first_left_out",
           "partial_bars", "dropped_bars", "dropped_ticks")


def _choice(name: str, value: str, choices: Mapping[str, Any]):
    if value not in choices:
        raise ValueError(f"{name}: {value!r} is not one of {', '.join(choices)}")
    return choices[value]


def _number(name: str, value: Any) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: {value!r} is not a number") from None


def _python_message(message: str) -> str:
    """The library's message with its option names as this function names them."""
    return re.sub(r"InfoBarOptions\.(\w+)", lambda m: _NAMES.get(m.group(1), m.group(1)), message)


def _options(*, threshold, clock, kind, overshoot, runs, scope, partial, multiplier, count_zero_volume,
             bars_per_day, lookback, initial_threshold, bar_span, trade_span, initial_trades, h_min, t_min,
             t_max, carry_expectations, max_trades) -> dict:
    """The arguments of :func:`info_bars` as the extension's options, checked."""
    options = {
        "kind": _choice("kind", kind, _KINDS), "clock": _choice("clock", clock, _CLOCKS),
        "multiplier": _number("multiplier", multiplier), "count_zero_volume": bool(count_zero_volume),
        "overshoot": _choice("overshoot", overshoot, _OVERSHOOT),
        "runs": _choice("runs", runs, _RUNS), "scope": _choice("scope", scope, _SCOPES),
        "keep_partial": _choice("partial", partial, _PARTIAL),
        "threshold": 0.0, "day_thresholds": [], "bars_per_day": 0.0, "lookback": 1,
        "initial_threshold": 0.0, "bar_span": 0.0, "trade_span": 0.0, "initial_trades": 0.0,
        "h_min": 0.0, "t_min": _number("t_min", t_min), "t_max": _number("t_max", t_max),
        "carry_expectations": bool(carry_expectations),
    }
    if isinstance(max_trades, bool) or not isinstance(max_trades, (int, np.integer)) or max_trades < 0:
        raise ValueError(f"max_trades: {max_trades!r} is not a count 0 or above")
    options["max_trades"] = int(max_trades)
    ewma_given = [n for n, v in (("bar_span", bar_span), ("trade_span", trade_span),
                                 ("initial_trades", initial_trades), ("h_min", h_min)) if v is not None]
    if bars_per_day is not None:
        if threshold is not None:
            raise ValueError("threshold: give either threshold or bars_per_day")
        if initial_threshold is None:
            raise ValueError("initial_threshold: bars_per_day needs the first day's threshold")
        if isinstance(lookback, bool) or not isinstance(lookback, (int, np.integer)) or lookback < 1:
            raise ValueError(f"lookback: {lookback!r} is not a number of trading days, 1 or more")
        options.update(mode=2, bars_per_day=_number("bars_per_day", bars_per_day),
                       lookback=int(lookback),
                       initial_threshold=_number("initial_threshold", initial_threshold))
    elif isinstance(threshold, str):
        if threshold != "ewma":
            raise ValueError(f"threshold: {threshold!r} is not a number, a mapping or 'ewma'")
        missing = [n for n in ("bar_span", "trade_span", "initial_trades", "h_min") if n not in ewma_given]
        if missing:
            raise ValueError(f"{missing[0]}: threshold='ewma' needs {', '.join(missing)}")
        options.update(mode=3, bar_span=_number("bar_span", bar_span),
                       trade_span=_number("trade_span", trade_span),
                       initial_trades=_number("initial_trades", initial_trades),
                       h_min=_number("h_min", h_min))
        ewma_given = []
    elif isinstance(threshold, Mapping):
        options.update(mode=1, day_thresholds=[(_date(d, "threshold"), _number("threshold", v))
                                               for d, v in threshold.items()])
    elif threshold is None:
        raise ValueError("threshold: give a threshold (a number, a mapping of trading day to "
                         "number, or 'ewma') or bars_per_day")
    else:
        options.update(mode=0, threshold=_number("threshold", threshold))
    if ewma_given:
        raise ValueError(f"{ewma_given[0]}: only with threshold='ewma'")
    return options


def _info_columns(ticks: Any, columns: Optional[Mapping[str, str]], tz: Optional[str], timestamp_unit: str):
    """The tick columns of :func:`info_bars` (side and openInterest where given)."""
    cols, times = _tick_columns(ticks, columns, tz, timestamp_unit)
    _optional_tick_columns(ticks, columns, cols)
    if "timestamp" not in cols and ("calendarDate" not in cols or "time" not in cols):
        raise ValueError("missing columns calendarDate and time, or timestamp")
    return cols, times


def _bar_table(table: dict) -> dict:
    """Missing values as NaN: the vwap of a bar without volume, the threshold
    of a warm-up bar."""
    table["vwap"] = np.where(table["volume"] > 0, table["vwap"], np.nan)
    table["threshold"] = np.where(table["flags"] & WARM_UP_FLAG, np.nan, table["threshold"])
    return table


def info_bars(ticks: Any, *, threshold: Any = None, clock: str = "volume", kind: str = "threshold",
              overshoot: str = "keep", runs: str = "book", scope: str = "trading_day",
              partial: str = "keep", multiplier: float = 1.0, count_zero_volume: bool = False,
              bars_per_day: Optional[float] = None, lookback: int = 1,
              initial_threshold: Optional[float] = None, bar_span: Optional[float] = None,
              trade_span: Optional[float] = None, initial_trades: Optional[float] = None,
              h_min: Optional[float] = None, t_min: float = 1.0, t_max: float = math.inf,
              carry_expectations: bool = False, max_trades: int = 0,
              calendar: Optional[Calendar] = None,
              template: Optional[Union[SessionTemplate, str]] = None, sessions: Any = None,
              tz: Optional[str] = None, timestamp_unit: str = "s",
              columns: Optional[Mapping[str, str]] = None, output: str = "arrow",
              summary: bool = False):
    """Ticks of one instrument to bars on the clock of the market.

    Ticks are placed on trading days and sessions as :func:`bars` places them
    (ticks outside the sessions are left out and counted). A bar closes after
    the trade with which its statistic reaches the threshold; every
    accumulator resets at each `scope`, so no bar holds ticks of two trading
    days (or sessions). docs/INFO_BARS.md gives the definitions.

    Parameters
    ----------
    ticks : table
        Columns as for :func:`bars` (calendarDate, time, price, volume, optional
        tradeDate; or timestamp with `tz`, which then also orders the ticks),
        and optionally side (+1 buyer-, -1 seller-initiated, 0 unknown) and
        openInterest.
    threshold : float, mapping of date to float, or "ewma"
        Theta (threshold bars) or H (imbalance and runs bars): one number, one
        per trading day, or ``"ewma"`` for imbalance and runs bars. Leave it out
        with `bars_per_day`.
    clock : {"volume", "tick", "value"}
        The measure of a trade: its volume, 1, or price * volume * `multiplier`.
    kind : {"threshold", "imbalance", "runs"}
    overshoot : {"keep", "carry", "split"}
        Threshold bars: the crossing trade wholly in the closing bar; or trade t
        in bar floor(C[t-1] / theta); or cut so that each bar holds theta.
    runs : {"book", "consecutive"}
        Runs bars: the larger side's sum in the bar, or the current run.
    scope : {"trading_day", "session", "never"}
    partial : {"keep", "drop"}
        The bar forming at a scope's end: emitted with PARTIAL_FLAG, or dropped
        and counted.
    multiplier : float
        Money per price point and unit of volume (turnover, value clock).
    count_zero_volume : bool
        Tick clock: a tick with volume 0 counts 1 (it is never a trade).
    bars_per_day, lookback, initial_threshold
        Theta of a trading day = the measure of the `lookback` previous trading
        days with trades / (their number * `bars_per_day`); `initial_threshold`
        on the first day.
    bar_span, trade_span, initial_trades, h_min, t_min, t_max, carry_expectations
        ``threshold="ewma"``: H = max(h_min, clip(E[T], t_min, t_max) * S), E[T]
        an EWMA (span `bar_span`) of completed bars' trade counts, S from EWMAs
        over trades (span `trade_span`); until E[T] has a value a warm-up bar
        closes after `initial_trades` trades. The EWMAs restart at each scope
        unless `carry_expectations`.
    max_trades : int
        A bar closes at this many trades whatever its statistic (0: no cap).
    calendar, template, sessions, tz, timestamp_unit, columns, output
        As for :func:`bars`.
    summary : bool
        Also return an :class:`InfoBarsSummary`.

    Returns
    -------
    table or (table, InfoBarsSummary)
        Columns tradeDate, calendarDate, time (the bar's last tick), open, high,
        low, close, volume, flags, turnover, vwap (NaN without volume), trades,
        ticks, buyVolume, sellVolume, firstTime, lastTime (the timestamp, or the
        local yyyymmddhhmmss, of the first and last tick), imbalance, threshold
        (NaN for warm-up bars), and openInterest (that of the bar's last tick)
        where the ticks have it.

    Examples
    --------
    >>> ticks = {"calendarDate": [20240314] * 5, "time": [90000, 90001, 90002, 90003, 90004],
    ...          "price": [10.0] * 5, "volume": [400.0] * 5}
    >>> vokutil.info_bars(ticks, threshold=1000, template="09:00-15:00",
    ...                   output="numpy")["volume"]
    array([1200.,  800.])
    """
    cv.check_output(output)
    options = _options(threshold=threshold, clock=clock, kind=kind, overshoot=overshoot, runs=runs,
                       scope=scope, partial=partial, multiplier=multiplier,
                       count_zero_volume=count_zero_volume, bars_per_day=bars_per_day, lookback=lookback,
                       initial_threshold=initial_threshold, bar_span=bar_span, trade_span=trade_span,
                       initial_trades=initial_trades, h_min=h_min, t_min=t_min, t_max=t_max,
                       carry_expectations=carry_expectations, max_trades=max_trades)
    cols, times = _info_columns(ticks, columns, tz, timestamp_unit)
    native_calendar = _checked_calendar(calendar)
    template_text = _template_of(template, sessions)
    try:
        with _guard.held(cols.values()):
            table, counts = _core.info_bars(cols, native_calendar, template_text, options,
                                            times.tz, times.unit)
    except ValueError as e:
        raise ValueError(_python_message(str(e))) from None
    result = cv.result(_bar_table(table), output, ticks)
    if summary:
        return result, InfoBarsSummary(**dict(zip(_COUNTS, counts)))
    return result
