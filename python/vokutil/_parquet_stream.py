"""Parquet ticks folded into a BarStream as they are decoded.

The scan decodes the record batches ahead on pyarrow's threads while each
batch it has given is pushed into the stream (whose library call lets the
GIL go), so the bars are made during the read instead of after it, and no
table of the whole file is ever held.
"""

from __future__ import annotations

from typing import Any, List, Mapping


def _rows(bars: Any) -> int:
    """Rows of a push's bars, whatever their kind."""
    if isinstance(bars, dict):
        return len(next(iter(bars.values()))) if bars else 0
    return len(bars)


def _joined(pieces: List[Any]) -> Any:
    """One result of the pushes' bars, in the kind the stream gives."""
    if len(pieces) == 1:
        return pieces[0]
    first = pieces[0]
    if isinstance(first, dict):
        import numpy as np

        return {key: np.concatenate([p[key] for p in pieces]) for key in first}
    module = type(first).__module__.split(".")[0]
    if module == "pyarrow":
        import pyarrow as pa

        return pa.concat_tables(pieces)
    if module == "pandas":
        import pandas as pd

        return pd.concat(pieces, ignore_index=True)
    if module == "polars":
        import polars as pl

        return pl.concat(pieces)
    raise TypeError(f"stream: bars of kind {type(first).__name__} cannot be joined")


# Rows of a record batch. Each push costs a fixed tenth of a millisecond or
# so in Python around the library's call, which batches of 2^18 rows make
# small; larger ones leave more of the last batch's fold after the read.
BATCH_ROWS = 1 << 18


def fold(dataset: Any, columns: List[str], filter: Any, options: Mapping[str, Any], stream: Any) -> Any:
    """Pushes every record batch of the scan of `columns` (rows of `filter`)
    into `stream` as it is decoded and returns the bars they closed, in the
    stream's output kind. The stream is not finished: the open bar stays in
    it, so that the ticks of a next file (or a live feed) may continue it;
    ``stream.finish()`` gives it."""
    from ._stream import BarStream

    if not isinstance(stream, BarStream):
        raise TypeError(f"stream: pass a vokutil.BarStream, not {type(stream).__name__}")
    scanner = dataset.scanner(columns=columns, filter=filter, batch_size=BATCH_ROWS, **options)
    first, kept = None, []
    for batch in scanner.to_batches():
        if not batch.num_rows:
            continue
        bars = stream.push(batch)
        first = bars if first is None else first
        if _rows(bars):
            kept.append(bars)
    if first is None:  # no ticks at all: the stream's own empty bars, of its kind
        first = stream.push(scanner.projected_schema.empty_table())
    return _joined(kept or [first])
