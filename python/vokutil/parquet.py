"""Ticks from Parquet, bars to Parquet.

`read_ticks` reads one file or a directory of files (a pyarrow dataset,
hive-partitioned directories included) and projects the tick columns, so
only those are read from disk. `write_bars` writes a table to a temporary
name beside its target and renames it into place when complete, so a
half-written file never looks complete.
"""

from __future__ import annotations

import os
import tempfile
from typing import Any, Mapping, Optional, Sequence, Union

from . import _convert as cv

#: The columns that bars() reads, in the names it looks for.
TICK_COLUMNS = ("tradeDate", "calendarDate", "time", "timestamp", "price", "volume")


def read_ticks(path: Union[str, os.PathLike], *, columns: Optional[Union[Sequence[str], Mapping[str, str]]] = None,
               filter: Any = None):
    """Ticks from a Parquet file or a directory of Parquet files.

    Parameters
    ----------
    path : str or path
        A file, or a directory read as one dataset.
    columns : list of str or dict, optional
        The columns to read; or a mapping such as ``{"price": "LastPrice"}`` from
        the tick column names to the file's, which reads the mapped columns and the
        tick columns found by name. Default: the tick columns the files hold
        (tradeDate, calendarDate, time, timestamp, price, volume, any case).
    filter : pyarrow.compute.Expression, optional
        Rows to keep, pushed down to the reader (``pc.field("time") >= 90000``).

    Returns
    -------
    pyarrow.Table
    """
    import pyarrow.dataset as ds

    dataset = ds.dataset(os.fspath(path), format="parquet")
    names = dataset.schema.names
    if columns is None or isinstance(columns, Mapping):
        mapping = columns or {}
        wanted = []
        for tick_column in TICK_COLUMNS:
            name = cv.find({n: None for n in names}, tick_column, mapping, required=False)
            if name is not None and name not in wanted:
                wanted.append(name)
        if not wanted:
            raise ValueError(f"{os.fspath(path)}: holds none of the tick columns "
                             f"{', '.join(TICK_COLUMNS)}; it holds {', '.join(names)}")
        columns = wanted
    missing = [c for c in columns if c not in names]
    if missing:
        raise ValueError(f"{os.fspath(path)}: holds no column {', '.join(missing)}; "
                         f"it holds {', '.join(names)}")
    return dataset.to_table(columns=list(columns), filter=filter)


def write_bars(table: Any, path: Union[str, os.PathLike], **options) -> None:
    """Writes bars (any table kind the package takes) to a Parquet file, atomically.

    Parameters
    ----------
    table : table
        A pyarrow Table, a pandas or polars DataFrame, a dict of numpy arrays, or an
        object with ``__arrow_c_stream__``.
    path : str or path
        The file to write; it is replaced only once the new file is complete.
    **options
        Passed to ``pyarrow.parquet.write_table`` (compression, ...).
    """
    import pyarrow as pa
    import pyarrow.parquet as pq

    kind = cv.kind_of(table)
    if kind == "pandas":
        arrow = pa.Table.from_pandas(table, preserve_index=False)
    elif kind == "polars":
        arrow = table.to_arrow()
    elif kind == "numpy":
        arrow = pa.table(dict(table))
    else:
        arrow = cv._arrow_table(table)
        if isinstance(arrow, pa.RecordBatch):
            arrow = pa.Table.from_batches([arrow])
    target = os.fspath(path)
    directory = os.path.dirname(os.path.abspath(target))
    handle, temporary = tempfile.mkstemp(prefix=".tmp-", suffix=".parquet", dir=directory)
    os.close(handle)
    try:
        os.chmod(temporary, 0o666 & ~_umask())  # as an ordinary new file, not mkstemp's 0600
        pq.write_table(arrow, temporary, **options)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def _umask() -> int:
    """The process's file-creation mask, read without changing it."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022
