"""Information bars as a resumable stream: vokutil.info_bars one chunk of ticks at a time."""

from __future__ import annotations

import math
import threading
from typing import Any, Mapping, Optional, Union

from . import _bars
from . import _convert as cv
from . import _core, _guard
from ._info import _COUNTS, InfoBarsSummary, _bar_table, _info_columns, _options, _python_message

_LATE = ("drop", "error")
# Held while a stream makes its library stream at its first chunk.
_MAKING = threading.Lock()


def _restore(settings: dict, state: Optional[bytes]) -> "InfoBarStream":
    stream = InfoBarStream.__new__(InfoBarStream)
    stream._settings = dict(settings)
    stream._core = None
    stream._empty = stream._no_bars()
    if state is not None:
        stream._core = stream._call(_core._restore_info_bar_stream, state, settings["calendar"],
                                    settings["template"], settings["options"], settings["late"],
                                    settings["open_interest"])
    return stream


class InfoBarStream:
    """The bars of :func:`vokutil.info_bars` made as the ticks come, chunk by chunk.

    For ticks in time order, any split into chunks (empty ones and single
    ticks included), any :meth:`advance_to` no later than the next tick's
    moment, and copies or pickles at any point, the bars of :meth:`push`,
    :meth:`advance_to` and :meth:`finish` one after the other are the bars of
    one ``vokutil.info_bars`` call over all the ticks with the same
    arguments, bit for bit, and after :meth:`finish` :attr:`summary` holds its
    counts (docs/INFO_BARS.md).

    A bar closes on the tick that completes it. The bar forming when its
    scope ends is emitted with ``PARTIAL_FLAG`` (or dropped, ``partial="drop"``)
    when a tick of a later scope comes, when :meth:`advance_to` passes the
    scope's last second, or at :meth:`finish`. A tick before the latest moment
    met (the last tick folded, or a moment advanced to) is late: dropped and
    counted (``late="drop"``) or refused with ValueError, the stream left as
    it was (``late="error"``); a bar's end depends on every trade before it,
    so closed bars are never revised. Ticks in breaks, on holidays or at times
    that do not exist are left out and counted as by ``vokutil.info_bars``.

    Parameters
    ----------
    threshold, clock, kind, overshoot, runs, scope, partial, multiplier, count_zero_volume,
    bars_per_day, lookback, initial_threshold, bar_span, trade_span, initial_trades, h_min,
    t_min, t_max, carry_expectations, max_trades, calendar, template, sessions, tz,
    timestamp_unit, columns, output
        As for :func:`vokutil.info_bars`. The first chunk tells whether the
        ticks carry openInterest (and the bars with them); every later chunk
        must agree.
    late : {"drop", "error"}

    Examples
    --------
    >>> s = vokutil.InfoBarStream(threshold=1000, template="09:00-15:00", output="numpy")
    >>> s.push({"calendarDate": [20240314] * 3, "time": [90000, 90001, 90002],
    ...         "price": [10.0] * 3, "volume": [400.0] * 3})["volume"]
    array([1200.])
    >>> s.finish()["volume"]
    array([], dtype=float64)
    """

    def __init__(self, *, threshold: Any = None, clock: str = "volume", kind: str = "threshold",
                 overshoot: str = "keep", runs: str = "book", scope: str = "trading_day",
                 partial: str = "keep", multiplier: float = 1.0, count_zero_volume: bool = False,
                 bars_per_day: Optional[float] = None, lookback: int = 1,
                 initial_threshold: Optional[float] = None, bar_span: Optional[float] = None,
                 trade_span: Optional[float] = None, initial_trades: Optional[float] = None,
                 h_min: Optional[float] = None, t_min: float = 1.0, t_max: float = math.inf,
                 carry_expectations: bool = False, max_trades: int = 0,
                 calendar: Optional[_bars.Calendar] = None,
                 template: Optional[Union[_bars.SessionTemplate, str]] = None, sessions: Any = None,
                 tz: Optional[str] = None, timestamp_unit: str = "s",
                 columns: Optional[Mapping[str, str]] = None, output: str = "arrow", late: str = "drop"):
        cv.check_output(output)
        if late not in _LATE:
            hint = " (information bars are not revised)" if late == "revise" else ""
            raise ValueError(f"late: {late!r} is not one of {', '.join(_LATE)}{hint}")
        options = _options(threshold=threshold, clock=clock, kind=kind, overshoot=overshoot, runs=runs,
                           scope=scope, partial=partial, multiplier=multiplier,
                           count_zero_volume=count_zero_volume, bars_per_day=bars_per_day,
                           lookback=lookback, initial_threshold=initial_threshold, bar_span=bar_span,
                           trade_span=trade_span, initial_trades=initial_trades, h_min=h_min,
                           t_min=t_min, t_max=t_max, carry_expectations=carry_expectations,
                           max_trades=max_trades)
        self._settings = {"calendar": _bars._checked_calendar(calendar),
                          "template": _bars._template_of(template, sessions), "options": options,
                          "late": late, "open_interest": False, "tz": tz,
                          "timestamp_unit": timestamp_unit, "columns": dict(columns or {}),
                          "output": output}
        self._core = None
        # The options are checked now, not at the first tick.
        self._empty = self._no_bars()

    @staticmethod
    def _call(function, *args):
        try:
            return function(*args)
        except ValueError as e:
            raise ValueError(_python_message(str(e))) from None

    def _no_bars(self) -> dict:
        """The bar columns without a row, from a stream that has taken no
        tick (which checks the options too)."""
        s = self._settings
        return self._call(_core._info_bar_stream, s["calendar"], s["template"], s["options"], s["late"],
                          True).forming()

    def _stream(self, open_interest: bool):
        """The library's stream, made at the first chunk, whose columns say
        whether the bars carry open interest."""
        if self._core is None:
            with _MAKING:  # two threads' first chunks make one stream
                if self._core is None:
                    s = self._settings
                    s["open_interest"] = open_interest
                    self._core = self._call(_core._info_bar_stream, s["calendar"], s["template"],
                                            s["options"], s["late"], open_interest)
        return self._core

    def _out(self, table: Optional[dict], like: Any = None):
        if table is None:
            table = {name: column[:0] for name, column in self._empty.items()
                     if name != "openInterest" or self._settings["open_interest"]}
        return cv.result(_bar_table(table), self._settings["output"], like)

    def push(self, ticks: Any):
        """Folds a chunk of ticks (the columns of :func:`vokutil.info_bars`)
        and returns the bars it closed, in order."""
        s = self._settings
        cols, times = _info_columns(ticks, s["columns"] or None, s["tz"], s["timestamp_unit"])
        core = self._stream("openInterest" in cols)
        with _guard.held(cols.values()):
            table = self._call(core.push, cols, times.tz, times.unit)
        return self._out(table, ticks)

    def push_tick(self, calendar_date: int, time: int, price: float, volume: float, side: int = 0,
                  open_interest: Optional[float] = None):
        """Folds one tick at an exchange-local date and time (yyyymmdd,
        hhmmss), with its side (+1 buyer-, -1 seller-initiated, 0 unknown)
        and open interest where the stream's ticks carry it, and returns the
        bars it closed, or None when it closed none: the same as ``push`` of
        that one row."""
        core = self._stream(open_interest is not None)
        table = self._call(core.push_tick, calendar_date, time, price, volume, side, open_interest)
        return None if table is None else self._out(table)

    def advance_to(self, moment: Any):
        """Ends the scope whose last second `moment` is past and returns the
        bar it cut (flagged partial), if any: a ``(yyyymmdd, hhmmss)`` pair of
        exchange-local time, or a datetime read as the ticks' times are."""
        import numpy as np
        import pyarrow as pa

        s = self._settings
        if isinstance(moment, tuple):
            if len(moment) != 2:
                raise ValueError("moment: give (yyyymmdd, hhmmss) or a datetime")
            one = {"calendarDate": np.asarray([moment[0]]), "time": np.asarray([moment[1]])}
        else:
            one = pa.table({"timestamp": pa.array([moment])})
        cols, times = _bars._tick_columns(one, None, s["tz"], s["timestamp_unit"], values=False)
        core = self._stream(s["open_interest"])
        return self._out(self._call(core.advance_to, cols, times.tz, times.unit))

    def finish(self):
        """Ends the open scope as the end of the ticks does and returns its
        bar, if any; the stream takes no more ticks."""
        return self._out(self._call(self._stream(self._settings["open_interest"]).finish))

    def forming(self):
        """The bar forming now, as it stands (no row when none is open)."""
        return self._out(self._stream(self._settings["open_interest"]).forming())

    @property
    def summary(self) -> dict:
        """The counts of :class:`vokutil.InfoBarsSummary` over the ticks so
        far, with `late` (late ticks met) and `late_dropped`."""
        counts, late, late_dropped = self._stream(self._settings["open_interest"]).summary()
        out = dict(zip(_COUNTS, counts))
        out.update(late=late, late_dropped=late_dropped)
        return out

    def __reduce__(self):
        return (_restore, (self._settings, None if self._core is None else self._core.save()))

    def __copy__(self):
        return _restore(self._settings, None if self._core is None else self._core.save())

    def __deepcopy__(self, memo):
        return self.__copy__()


__all__ = ["InfoBarStream", "InfoBarsSummary"]
