"""The resumable bar stream: vokutil.bars one chunk of ticks at a time."""

from __future__ import annotations

from typing import Any, Mapping, Optional, Sequence, Union

from . import _bars
from . import _convert as cv
from . import _core
from . import _guard
from . import _time

_LATE = ("drop", "error", "revise")

# The library's bar columns and their types, for a push that closed no bar:
# each call gets its own views of these arrays, which hold no element.
_BAR_COLUMNS = (("tradeDate", "uint32"), ("calendarDate", "uint32"), ("time", "uint32"), ("open", "float64"),
                ("high", "float64"), ("low", "float64"), ("close", "float64"), ("volume", "float64"),
                ("flags", "int32"), ("firstSeq", "int32"), ("lastSeq", "int32"))
_NO_BARS: dict = {}


# The field columns of vokutil.bars(fields=) and their types, in its order.
_FIELD_COLUMNS = (("turnover", "float64"), ("vwap", "float64"), ("trades", "int64"), ("ticks", "int64"),
                  ("buyVolume", "float64"), ("sellVolume", "float64"), ("firstTime", "int64"),
                  ("lastTime", "int64"), ("openInterest", "float64"))


def _no_bars(fields: int = 0) -> dict:
    import numpy as np

    if not _NO_BARS:
        _NO_BARS.update((name, np.empty(0, dtype)) for name, dtype in _BAR_COLUMNS + _FIELD_COLUMNS)
    names = [name for name, _ in _BAR_COLUMNS]
    names += [name for name, _ in _FIELD_COLUMNS if fields & _bars._FIELDS[name]]
    return {name: _NO_BARS[name][:0] for name in names}


def _restore(calendar, template, state: bytes, settings: dict) -> "BarStream":
    stream = BarStream.__new__(BarStream)
    stream._settings = dict(settings)
    stream._calendar, stream._template = calendar, template
    stream._core = _core._restore_bar_stream(state, calendar, template)
    stream._fields = stream._core.fields()
    stream._times = _time.TickTimes({}, settings["tz"], settings["timestamp_unit"], settings["tz"], False)
    return stream


class BarStream:
    """The bars of :func:`vokutil.bars` made as the ticks come, chunk by chunk.

    For ticks in time order, any split into chunks and any
    :meth:`advance_to` no later than the next tick's moment, the bars of
    :meth:`push`, :meth:`advance_to` and :meth:`finish` one after the other
    are the bars of one ``vokutil.bars`` call over all the ticks with the same
    calendar, template and options, bit for bit, and :attr:`summary` holds its
    counts (docs/STREAMING.md).

    A bar of slot [s, e) closes when a tick or :meth:`advance_to` reaches
    ``e + close_delay`` seconds; a session's last slot, which holds a tick
    exactly at the session's end, closes only past e (at ``e +
    max(close_delay, 1)``). A tick whose slot has closed is late: dropped
    and counted (``late="drop"``) or refused with ValueError, the stream left
    as it was (``late="error"``), or, when its slot is among the last
    `revise_window` bars emitted, folded into that bar, which comes again
    with the bars' ``flags`` bit ``BAR_REVISED_FLAG`` (``late="revise"``,
    docs/STREAMING.md). With instants (a timestamp column read in `tz`),
    lateness is judged on the instant: a tick not before the latest instant
    met is never late, and one whose local time goes back into a closed slot
    (the repeated hour of a fall-back of daylight saving time) revises that
    slot's bar whatever `late` says. Ticks in breaks, on holidays or at
    times that do not exist are left out and counted as by ``vokutil.bars``.
    Calls on one stream from several threads take turns.

    Parameters
    ----------
    calendar : Calendar
    template : SessionTemplate or str
    freq, fill, breaks, session_end, label, tz, timestamp_unit, columns, output
        As for :func:`vokutil.bars` with a calendar (the same time inputs).
    close_delay : int
        Seconds past a slot's end before :meth:`advance_to` closes it.
    late : {"drop", "error", "revise"}
    revise_window : int
        With ``late="revise"``: how many of the bars emitted last a late tick
        may revise.
    fields : list of str, optional
        The field columns of :func:`vokutil.bars` (``fields=``, the same
        names; ``["all"]`` without ``openInterest``) beside every bar the
        stream gives, equal to that call's under the rule above; a push reads
        the chunk's ``side`` and ``openInterest`` columns as it does. A stream
        with fields takes ticks on local times (no instants); a bar revised
        by a late tick comes with its fields, the late tick's side (where the
        push gives one) signing its volume (docs/STREAMING.md, "Fields").
    multiplier : float
        With `fields`: money per price point and unit of volume.

    Examples
    --------
    >>> s = vokutil.BarStream(vokutil.Calendar(), "09:00-10:15", freq="1m", output="numpy")
    >>> s.push({"calendarDate": [20240314], "time": [90010], "price": [10.0],
    ...         "volume": [1.0]})["close"]
    array([], dtype=float64)
    >>> s.advance_to((20240314, 90100))["close"]
    array([10.])
    """

    def __init__(self, calendar: Optional[_bars.Calendar], template: Union[_bars.SessionTemplate, str], *,
                 freq: Any, fill: bool = False, close_delay: int = 0, late: str = "drop",
                 revise_window: int = 0, tz: Optional[str] = None, timestamp_unit: str = "s",
                 columns: Optional[Mapping[str, str]] = None, output: str = "arrow",
                 breaks: Optional[str] = None, session_end: Optional[str] = None,
                 label: str = "start", fields: Optional[Sequence[str]] = None, multiplier: float = 1.0):
        cv.check_output(output)
        _time.check_label(label)
        if late not in _LATE:
            raise ValueError(f"late: {late!r} is not one of {', '.join(_LATE)}")
        if isinstance(close_delay, bool) or not isinstance(close_delay, int):
            raise TypeError(f"close_delay: pass whole seconds as an int, not {type(close_delay).__name__}")
        if isinstance(revise_window, bool) or not isinstance(revise_window, int):
            raise TypeError(f"revise_window: pass a number of slots as an int, not {type(revise_window).__name__}")
        self._calendar = _bars._checked_calendar(calendar)
        self._template = _bars._template_of(template, None)
        self._settings = {"tz": tz, "timestamp_unit": timestamp_unit, "columns": dict(columns or {}),
                          "output": output, "label": label}
        bits = 0
        if fields is not None:
            # openInterest then needs the column in each push.
            bits = _bars._field_names_bits(fields, False)
            multiplier = _bars._multiplier(multiplier)
        self._fields = bits
        self._core = _core._bar_stream(self._calendar, self._template, cv.freq_text(freq), bool(fill),
                                       breaks or "left-out", session_end or "last-slot", label,
                                       close_delay, late, revise_window, bits, float(multiplier))
        self._times = _time.TickTimes({}, tz, timestamp_unit, tz, False)

    def _out(self, table):
        s = self._settings
        if "vwap" in table:
            import numpy as np

            table["vwap"] = np.where(table["volume"] > 0, table["vwap"], np.nan)
        return cv.result(_time.bar_times(table, self._times, s["output"], s["label"]), s["output"])

    def push(self, ticks: Any):
        """Folds a chunk of ticks (the columns of :func:`vokutil.bars`) and
        returns the bars it closed, in order."""
        s = self._settings
        cols, times = _bars._tick_columns(ticks, s["columns"] or None, s["tz"], s["timestamp_unit"])
        if self._fields:
            _bars._optional_tick_columns(ticks, s["columns"] or None, cols)
            if self._fields & _bars._FIELDS["openInterest"] and "openInterest" not in cols:
                raise ValueError("fields: openInterest needs an openInterest column in the ticks")
        self._times = times
        with _guard.held(cols.values()):
            table = self._core.push(cols, times.tz, times.unit)
        return self._out(_no_bars(self._fields) if table is None else table)

    def push_tick(self, calendar_date: int, time: int, price: float, volume: float):
        """Folds one tick at an exchange-local date and time (yyyymmdd,
        hhmmss) and returns the bars it closed, or None when it closed none:
        a live feed's tick without building columns. The same as
        ``push`` of that one row."""
        table = self._core.push_tick(calendar_date, time, price, volume)
        return None if table is None else self._out(table)

    def advance_to(self, moment: Any):
        """Closes what has closed by `moment` and returns those bars: a
        ``(yyyymmdd, hhmmss)`` pair of exchange-local time, or a datetime
        (naive: wall-clock time; aware or ISO text with an offset: an instant,
        read in `tz`), as the ticks' times are read."""
        import pyarrow as pa

        s = self._settings
        if isinstance(moment, tuple):
            if len(moment) != 2:
                raise ValueError("moment: give (yyyymmdd, hhmmss) or a datetime")
            one = {"calendarDate": [moment[0]], "time": [moment[1]]}
            import numpy as np

            one = {k: np.asarray(v) for k, v in one.items()}
        else:
            one = pa.table({"timestamp": pa.array([moment])})
        cols, times = _bars._tick_columns(one, None, s["tz"], s["timestamp_unit"], values=False)
        return self._out(self._core.advance_to(cols, times.tz, times.unit))

    def finish(self):
        """Emits the open bar; the stream takes no more ticks."""
        return self._out(self._core.finish())

    def forming(self):
        """The open bar as it stands (no row when none is open)."""
        return self._out(self._core.forming())

    @property
    def summary(self) -> dict:
        """The counts of :class:`vokutil.BarsSummary` over the ticks so far,
        with `late` (ticks whose slot had closed), `late_dropped` and
        `revisions`."""
        return self._core.summary()

    def __reduce__(self):
        return (_restore, (self._calendar, self._template, self._core.save(), self._settings))

    def __copy__(self):
        return _restore(self._calendar, self._template, self._core.save(), self._settings)

    def __deepcopy__(self, memo):
        return self.__copy__()
