"""Ticks from Parquet, bars to Parquet.

`read_ticks` reads one file or a directory of files (a pyarrow dataset,
hive-partitioned directories included) and projects the tick columns, so
only those are read from disk. `write_bars` writes a table to a temporary
name beside its target and renames it into place when complete, so a
half-written file never looks complete (`write_atomic`, which the runner's
partitions use too).

Without a filter the rows are known from the files' metadata, so each
column of fixed-width numbers is copied into one buffer batch by batch,
while the reader decodes the batches after it on other threads: the table
comes back with one chunk a column, which reaches the library without a
second copy.
"""

from __future__ import annotations

import os
import uuid
from typing import Any, Mapping, Optional, Sequence, Union

from . import _convert as cv

#: The columns that bars() reads, in the names it looks for.
TICK_COLUMNS = ("tradeDate", "calendarDate", "time", "timestamp", "price", "volume")


def read_ticks(path: Union[str, os.PathLike], *, columns: Optional[Union[Sequence[str], Mapping[str, str]]] = None,
               filter: Any = None, stream: Any = None):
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
    stream : vokutil.BarStream, optional
        Folds each record batch into this stream as it is decoded and returns
        the bars the batches closed (in the stream's output kind) in place of
        the ticks; the open bar stays in the stream (``stream.finish()``).
        The stream finds the columns by its own ``columns=`` mapping.

    Returns
    -------
    pyarrow.Table, or with `stream` the bars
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
    options = _scan_options(dataset)
    if stream is not None:
        from . import _parquet_stream

        return _parquet_stream.fold(dataset, list(columns), filter, options, stream)
    if filter is not None:
        return dataset.to_table(columns=list(columns), filter=filter, **options)
    return _contiguous_table(dataset, list(columns), options)


def _scan_options(dataset) -> dict:
    """Local files are read column chunk by column chunk as they are decoded;
    buffering each row group's chunks ahead pays only where a read is slow to
    start (object stores)."""
    import pyarrow.dataset as ds
    import pyarrow.fs as fs

    if isinstance(getattr(dataset, "filesystem", None), fs.LocalFileSystem):
        return {"fragment_scan_options": ds.ParquetFragmentScanOptions(pre_buffer=False)}
    return {}


def _fixed_width(data_type) -> bool:
    """Whether a column of `data_type` without nulls is one buffer of whole bytes a value."""
    import pyarrow as pa

    return any(is_kind(data_type) for is_kind in (
        pa.types.is_integer, pa.types.is_floating, pa.types.is_timestamp, pa.types.is_date,
        pa.types.is_time, pa.types.is_duration)) and data_type.bit_width % 8 == 0


class _Column:
    """One column as its batches arrive: copied into one buffer while they are
    fixed-width and without nulls; as chunks from the first that is not."""

    def __init__(self, field, rows: int):
        import numpy as np
        import pyarrow as pa

        self.field, self.rows, self.at, self.chunks = field, rows, 0, None
        if _fixed_width(field.type):
            self.width = field.type.bit_width // 8
            self.buffer = pa.allocate_buffer(rows * self.width)  # the pool's memory, reused
            self.bytes = np.frombuffer(self.buffer, dtype=np.uint8)
        else:
            self.chunks = []

    def add(self, chunk) -> None:
        import numpy as np

        if self.chunks is None and (chunk.null_count or self.at + len(chunk) > self.rows):
            self.chunks = [self._copied()] if self.at else []
        if self.chunks is not None:
            self.chunks.append(chunk)
            return
        if not len(chunk):
            return
        start = chunk.offset * self.width
        values = np.frombuffer(chunk.buffers()[1], dtype=np.uint8)[start:start + len(chunk) * self.width]
        self.bytes[self.at * self.width:(self.at + len(chunk)) * self.width] = values
        self.at += len(chunk)

    def _copied(self):
        import pyarrow as pa

        return pa.Array.from_buffers(self.field.type, self.at,
                                     [None, self.buffer.slice(0, self.at * self.width)])

    def array(self):
        import pyarrow as pa

        if self.chunks is None:
            return pa.chunked_array([self._copied()], self.field.type)
        return pa.chunked_array(self.chunks, self.field.type)


def _contiguous_table(dataset, columns: Sequence[str], options: Mapping[str, Any]):
    """The columns of the whole dataset, those of fixed-width numbers in one chunk each."""
    import pyarrow as pa

    scanner = dataset.scanner(columns=columns, **options)
    schema = scanner.projected_schema
    rows = dataset.count_rows()
    out = [_Column(field, rows) for field in schema]
    for batch in scanner.to_batches():
        for column, chunk in zip(out, batch.columns):
            column.add(chunk)
    return pa.Table.from_arrays([column.array() for column in out], schema=schema)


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
    write_atomic(path, lambda file: pq.write_table(arrow, file, **options))


def write_atomic(path: Union[str, os.PathLike], write, *, prefix: str = ".tmp-", flush: bool = False,
                 dir_fd: Optional[int] = None) -> None:
    """Calls ``write(file)`` with a new binary file under a hidden temporary
    name beside ``path`` and renames it to ``path`` once ``write`` returns.

    A reader sees the old file or the whole new one, never part of one; when
    ``write`` fails the temporary file is removed and ``path`` is untouched.
    The temporary name is ``prefix`` and 32 hex digits; it is created anew
    (never through an existing name or symbolic link), with the permissions
    of an ordinary new file. ``flush`` puts the file's bytes on disk before
    the rename, so that after a crash of the machine the name holds the old
    file or the whole new one (or, if the rename itself was lost, no file
    where there was none). With ``dir_fd``, ``path`` is a name in that open
    directory.
    """
    target = os.fspath(path)
    directory = os.path.dirname(target)
    temporary = os.path.join(directory, f"{prefix}{uuid.uuid4().hex}")
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    handle = os.open(temporary, flags, 0o666, dir_fd=dir_fd)
    try:
        with os.fdopen(handle, "wb") as file:
            write(file)
            if flush:
                file.flush()
                os.fsync(file.fileno())
        os.replace(temporary, target, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        try:
            os.unlink(temporary, dir_fd=dir_fd)
        except FileNotFoundError:
            pass
        raise
