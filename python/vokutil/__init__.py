"""vokutil: the candlestick bars of the voKUtil library on columns.

The bars are made by the same C++ library that a market-data engine links,
so research and the engine agree bit for bit. Every function takes columns
(a dict of numpy arrays, a pandas or polars DataFrame, a pyarrow Table or
RecordBatch, or any object with ``__arrow_c_stream__``) and returns a
pyarrow Table unless ``output`` asks for another kind. The GIL is released
during every call into the library, so threads run in parallel.

Bad input raises ValueError with the messages of the ``kutil`` tool.
"""

from importlib import metadata as _metadata

from . import _zones, calendars, parquet  # _zones: the tzdata package's zones behind the system's
from ._bars import BarsSummary, Calendar, SessionTemplate, bars, trading_days_of
from ._core import BAR_REVISED_FLAG, INVALID, INVALID_DOUBLE, REAL_BAR_FLAG, SpreadTable
from ._guard import LeftOutWarning
from ._info import (CAPPED_FLAG, PARTIAL_FLAG, SPLIT_FLAG, WARM_UP_FLAG, InfoBarsSummary,
                    info_bars)
from ._info_stream import InfoBarStream
from ._day import coarsen, filter_faked, fold, read_buffer, read_hist, sessions, slots
from ._stream import BarStream
from ._ladder import (check_lower, check_upper, find_lower, find_spread, find_upper, get_lower,
                      get_upper, spread_table)

try:
    __version__ = _metadata.version("vokutil")
except _metadata.PackageNotFoundError:  # run from a checkout that was never installed
    __version__ = "0.0.0"

__all__ = [
    "__version__", "LeftOutWarning", "calendars", "parquet", "INVALID", "INVALID_DOUBLE",
    "REAL_BAR_FLAG", "SpreadTable", "bars", "trading_days_of", "info_bars", "InfoBarsSummary", "InfoBarStream",
    "PARTIAL_FLAG", "SPLIT_FLAG", "WARM_UP_FLAG", "CAPPED_FLAG", "Calendar", "SessionTemplate",
    "BarsSummary", "BarStream", "BAR_REVISED_FLAG",
    "sessions", "slots", "coarsen", "fold", "filter_faked", "read_buffer", "read_hist",
    "spread_table", "check_lower", "check_upper", "find_lower", "find_upper", "get_lower",
    "get_upper", "find_spread",
]
