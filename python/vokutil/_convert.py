"""Columns in and out: tables of every kind to numpy columns, and back.

A column reaches the library without a copy when it is one contiguous
buffer of the dtype the library reads; any other column is converted once,
here, and a column that cannot be (text in a price column, nulls in a
required column) is refused with a ValueError that names it.
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, Mapping, Optional, Sequence

import numpy as np

Columns = Dict[str, np.ndarray]

#: The dtypes the library reads, by column name.
SEC_BAR_DTYPES = {
    "tradeDate": np.uint32, "calendarDate": np.uint32, "time": np.uint32,
    "open": np.float64, "high": np.float64, "low": np.float64, "close": np.float64,
    "volume": np.float64, "flags": np.int32, "firstSeq": np.int32, "lastSeq": np.int32,
}
DAY_BAR_DTYPES = {
    "date": np.uint32, "open": np.float64, "high": np.float64, "low": np.float64,
    "close": np.float64, "volume": np.float64,
}


def kind_of(data: Any) -> str:
    """The kind of a table: 'numpy' (a dict), 'pandas', 'polars' or 'arrow'."""
    if isinstance(data, Mapping):
        return "numpy"
    module = type(data).__module__.split(".")[0]
    if module in ("pandas", "polars", "pyarrow"):
        return "arrow" if module == "pyarrow" else module
    if hasattr(data, "__arrow_c_stream__"):
        return "arrow"
    raise TypeError(
        "expected a dict of numpy arrays, a pandas or polars DataFrame, a pyarrow "
        f"Table or RecordBatch, or an object with __arrow_c_stream__; got {type(data).__name__}")


def _arrow_table(data: Any):
    import pyarrow as pa

    if isinstance(data, (pa.Table, pa.RecordBatch)):
        return data
    try:
        return pa.RecordBatchReader.from_stream(data).read_all()
    except AttributeError:  # pyarrow before 15
        return pa.table(data)


def _null_error(name: str, count: int, row: int) -> ValueError:
    return ValueError(f"column {name}: holds {count} nulls (the first on row {row}); it takes none")


def _arrow_column(name: str, column) -> np.ndarray:
    import pyarrow as pa
    import pyarrow.compute as pc

    if isinstance(column, pa.ChunkedArray):
        column = column.combine_chunks() if column.num_chunks != 1 else column.chunk(0)
    if column.null_count:
        raise _null_error(name, column.null_count, pc.index(column.is_null(), True).as_py())
    if pa.types.is_decimal(column.type):  # cast once, by Arrow
        column = column.cast(pa.float64())
    if pa.types.is_dictionary(column.type) or not (
            pa.types.is_integer(column.type) or pa.types.is_floating(column.type)
            or pa.types.is_boolean(column.type) or pa.types.is_timestamp(column.type)):
        raise ValueError(f"column {name}: holds {column.type}, not numbers")
    return column.to_numpy(zero_copy_only=False)


def raw_columns(data: Any) -> Dict[str, Any]:
    """Every column of a table by its own name, as numpy arrays where that costs no copy."""
    kind = kind_of(data)
    if kind == "numpy":
        return dict(data)
    if kind == "pandas":
        return {str(name): data[name] for name in data.columns}
    if kind == "polars":
        return {name: data.get_column(name) for name in data.columns}
    table = _arrow_table(data)
    return {name: table.column(i) for i, name in enumerate(table.schema.names)}


def _first(mask: np.ndarray) -> int:
    return int(np.flatnonzero(mask)[0])


def to_numpy(name: str, values: Any) -> np.ndarray:
    """One column as a numpy array, refusing nulls and text."""
    if len(values) == 0:  # whatever its type: an empty column of numbers
        return np.zeros(0)
    module = type(values).__module__.split(".")[0]
    if module == "pyarrow":
        return _arrow_column(name, values)
    if module == "polars":
        if values.null_count():
            raise _null_error(name, values.null_count(), int(values.is_null().arg_max()))
        if not (values.dtype.is_numeric() or values.dtype.is_temporal()):
            raise ValueError(f"column {name}: holds {values.dtype}, not numbers")
        if values.dtype.is_decimal():
            return _arrow_column(name, values.to_arrow())
        return values.to_numpy()
    if module == "pandas":
        dtype = values.dtype
        if hasattr(dtype, "numpy_dtype") or type(dtype).__name__ == "ArrowDtype":
            # Nullable and Arrow-backed dtypes: through Arrow, which finds their nulls.
            import pyarrow as pa

            if dtype.kind in "iufb" or type(dtype).__name__ == "ArrowDtype":
                return _arrow_column(name, pa.array(values.array))
        if dtype.kind not in "iufbcmM":
            if dtype.kind != "O" or str(dtype) in ("str", "string"):
                raise ValueError(f"column {name}: holds {dtype}, not numbers")
            nulls = values.isna().to_numpy()
            if nulls.any():
                raise _null_error(name, int(nulls.sum()), _first(nulls))
        values = values.to_numpy()
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"column {name}: is {array.ndim}-dimensional, not a column")
    if array.dtype.kind == "O":
        nulls = np.fromiter((v is None for v in array), bool, len(array))
        if nulls.any():
            raise _null_error(name, int(nulls.sum()), _first(nulls))
        if any(isinstance(v, (str, bytes)) for v in array):
            raise ValueError(f"column {name}: holds text (dtype object), not numbers")
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError(f"column {name}: holds objects that are not numbers") from None
    if array.dtype.kind in "USV":
        raise ValueError(f"column {name}: holds {array.dtype}, not numbers")
    return array


def as_dtype(name: str, array: np.ndarray, dtype) -> np.ndarray:
    """`array` as a contiguous column of `dtype`: itself when it already is one."""
    dtype = np.dtype(dtype)
    if array.dtype == dtype:
        return np.ascontiguousarray(array)
    if dtype.kind in "ui":
        if array.dtype.kind == "f":
            if not np.all(np.isfinite(array)) or np.any(array != np.floor(array)):
                raise ValueError(f"column {name}: holds numbers that are not whole; it takes integers")
        elif array.dtype.kind not in "uib":
            raise ValueError(f"column {name}: holds {array.dtype}, not integers")
        if array.dtype.kind in "ui" and array.size:
            return _narrowed(name, array, dtype)
    elif array.dtype.kind not in "uifb":
        raise ValueError(f"column {name}: holds {array.dtype}, not numbers")
    return np.ascontiguousarray(array, dtype=dtype)


def integers(name: str, array: np.ndarray, dtype) -> np.ndarray:
    """An integer column for the library's own check and narrowing: an array
    of any integer width as it is (contiguous), which the library's pass
    narrows to `dtype`, naming the row of a value that does not fit; any
    other column as :func:`as_dtype` makes it."""
    if array.dtype.kind in "ui":
        return np.ascontiguousarray(array)
    return as_dtype(name, array, dtype)


def _narrowed(name: str, array: np.ndarray, dtype: np.dtype) -> np.ndarray:
    """An integer column of another width as `dtype`, by the library's one
    checked pass (a value that does not fit is refused naming its row)."""
    from . import _core

    flat = np.ascontiguousarray(array).reshape(-1)
    return np.asarray(_core.narrow(flat, dtype.name, name)).reshape(array.shape)


def find(columns: Mapping[str, Any], wanted: str, mapping: Optional[Mapping[str, str]],
         required: bool = True) -> Optional[str]:
    """The name under which `columns` holds `wanted`: through `mapping`, else case-insensitively."""
    if mapping and wanted in mapping:
        name = mapping[wanted]
        if name not in columns:
            raise ValueError(f"columns: {wanted!r} maps to {name!r}, which the input does not hold; "
                             f"it holds {', '.join(map(str, columns))}")
        return name
    for name in columns:
        if str(name).lower() == wanted.lower():
            return name
    if required:
        raise ValueError(f"missing column {wanted}; the input holds {', '.join(map(str, columns))}"
                         " (give columns={...} to map other names)")
    return None


def select(data: Any, dtypes: Mapping[str, Any], mapping: Optional[Mapping[str, str]] = None,
           optional: Optional[Mapping[str, Any]] = None) -> Columns:
    """The columns named in `dtypes`, required unless `optional` gives a fill value."""
    optional = optional or {}
    raw = raw_columns(data)
    out: Columns = {}
    rows = None
    for wanted, dtype in dtypes.items():
        name = find(raw, wanted, mapping, required=wanted not in optional)
        if name is None:
            continue
        out[wanted] = as_dtype(wanted, to_numpy(wanted, raw[name]), dtype)
        if rows is None:
            rows = len(out[wanted])
        elif len(out[wanted]) != rows:
            raise ValueError(f"column {wanted}: holds {len(out[wanted])} rows, not {rows}")
    for wanted, fill in optional.items():
        if wanted not in out:
            out[wanted] = np.full(rows or 0, fill, dtype=dtypes[wanted])
    return out


def sec_bars(data: Any, mapping: Optional[Mapping[str, str]] = None) -> Columns:
    """Second bars; without flags they are real bars, without sequences unnumbered (-1)."""
    return select(data, SEC_BAR_DTYPES, mapping,
                  optional={"flags": 0x10, "firstSeq": -1, "lastSeq": -1})


def day_bars(data: Any, mapping: Optional[Mapping[str, str]] = None) -> Columns:
    """Day bars by their date column, or the tradeDate of the day bars that
    ``bars(freq="day")`` and ``kutil bars --day`` make."""
    if not (mapping and "date" in mapping):
        names = raw_columns(data)
        if find(names, "date", None, required=False) is None:
            trade = find(names, "tradeDate", None, required=False)
            if trade is not None:
                mapping = {**(mapping or {}), "date": trade}
    return select(data, DAY_BAR_DTYPES, mapping)


OUTPUTS = ("arrow", "pandas", "polars", "numpy", "same")


DAY_SECONDS = 86400


def freq_text(freq: Any) -> str:
    """The bar length ``freq`` as the library reads it: a name or duration
    string as given, a ``datetime.timedelta`` or ``numpy.timedelta64`` (a
    pandas ``Timedelta`` is both) as whole seconds, ``"90s"``."""
    if isinstance(freq, str):
        return freq
    import datetime

    if isinstance(freq, np.timedelta64):
        if np.isnat(freq):
            raise ValueError("freq: NaT is not a bar length")
        nanos = int(freq.astype("timedelta64[ns]").astype(np.int64))
    elif isinstance(freq, datetime.timedelta):
        nanos = ((freq.days * DAY_SECONDS + freq.seconds) * 1_000_000 + freq.microseconds) * 1000
        nanos += int(getattr(freq, "nanoseconds", 0))  # pandas.Timedelta
    else:
        raise TypeError(f"freq: expected a name or duration string, a datetime.timedelta or a "
                        f"numpy.timedelta64, not {type(freq).__name__}")
    if nanos <= 0:
        raise ValueError(f"freq: {freq!r} is not a length above zero")
    if nanos % 1_000_000_000:
        raise ValueError(f"freq: {freq!r} is not a whole number of seconds")
    seconds = nanos // 1_000_000_000
    if seconds > DAY_SECONDS:
        raise ValueError(f"freq: {freq!r} is more than a day ({DAY_SECONDS} s)")
    return f"{seconds}s"


def check_output(output: str) -> None:
    if output not in OUTPUTS:
        raise ValueError(f"output: {output!r} is not one of {', '.join(OUTPUTS)}")


def result(columns: Columns, output: str, like: Any = None):
    """Columns as the table kind `output` asks for ('same': the kind of `like`)."""
    check_output(output)
    if output == "same":
        output = "arrow" if like is None else kind_of(like)
    if output == "numpy":
        return columns
    import pyarrow as pa

    table = pa.table(columns)
    if output == "arrow":
        return table
    if output == "pandas":
        _need("pandas")
        return table.to_pandas()
    pl = _need("polars")
    return pl.from_arrow(table)


def _need(package: str):
    """The module of an optional output kind, or an ImportError naming its extra."""
    import importlib

    try:
        return importlib.import_module(package)
    except ImportError:
        raise ImportError(f"output={package!r} needs {package}: pip install vokutil[{package}]") \
            from None


def codes_of(sessions: Any) -> list:
    """Session codes or ranges as kutil takes them: '21:00-02:30,09:00-10:15', or a list."""
    if sessions is None:
        return []
    if isinstance(sessions, str):
        return [item.strip() for item in sessions.split(",")]
    if isinstance(sessions, (int, np.integer)):
        return [str(int(sessions))]
    return [str(item).strip() for item in sessions]


def date_text(value: Any) -> str:
    """A yyyymmdd date argument as kutil's text ('' when not given)."""
    if value is None:
        return ""
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, np.datetime64):
        return np.datetime_as_string(value, unit="D").replace("-", "")
    if hasattr(value, "strftime"):
        return value.strftime("%Y%m%d")
    text = str(value)
    if len(text) == 10 and text[4] == text[7] == "-":  # yyyy-mm-dd, as the calendar file takes
        return text.replace("-", "")
    return text
