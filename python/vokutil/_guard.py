"""What keeps a call sound: the caller's buffers held still while the library
reads them, and a run that is almost surely wrong never passing in silence."""

from __future__ import annotations

import contextlib
import warnings
import weakref
from typing import Iterable, Iterator, Mapping

import numpy as np


class LeftOutWarning(UserWarning):
    """Most ticks of a bars call were left out (outside the sessions, on
    non-trading days, ...): the calendar, template or time zone is probably wrong."""


@contextlib.contextmanager
def held(arrays: Iterable[np.ndarray]) -> Iterator[None]:
    """Holds the buffers of `arrays` in place while the library reads them
    without the GIL.

    ``ndarray.resize(refcheck=False)`` on another thread would free a buffer
    under the library's feet; numpy refuses to resize an array that a weak
    reference points to, so one is held on each array and on every array it
    is a view of, for as long as the call runs.
    """
    refs = []
    for array in arrays:
        while isinstance(array, np.ndarray):
            refs.append(weakref.ref(array))
            array = array.base
    try:
        yield
    finally:
        del refs


_LEFT_OUT = (("outside_sessions", "outside the sessions of a trading day"),
             ("non_trading_days", "on a weekend or holiday"),
             ("trade_date_mismatch", "whose tradeDate is not the calendar's"),
             ("invalid_time", "with a date or time that does not exist"))


def summary_text(counts: Mapping[str, object]) -> str:
    """One line on what became of the ticks, in kutil's words and rows from 0."""
    text = (f"{counts['ticks']} ticks, {counts['used']} in {counts['bars']} bars of "
            f"{counts['trading_days']} trading days")
    for key, what in _LEFT_OUT:
        if counts.get(key):
            text += f"; left out {counts[key]} {what}"
    if counts.get("first_left_out") is not None:
        text += f" (the first left out is row {counts['first_left_out']})"
    if counts.get("sorted") is False:
        text += (f"; the ticks were not in time order ({counts['unsorted']} earlier than the tick "
                 "before them) and were sorted first")
    return text


def check_summary(counts: Mapping[str, object], strict: bool, hint: str) -> None:
    """Raises when no tick made a bar, or with `strict` when any was left out;
    warns when most were left out."""
    ticks, used = int(counts["ticks"]), int(counts["used"])
    if ticks > 0 and used == 0:
        raise ValueError(f"{summary_text(counts)}: no tick lies in a session; are {hint} right?")
    if used < ticks:
        if strict:
            raise ValueError(f"strict: {summary_text(counts)}")
        if 2 * (ticks - used) > ticks:
            warnings.warn(f"most ticks were left out: {summary_text(counts)}; are {hint} right?",
                          LeftOutWarning, stacklevel=3)
