"""Bars for a whole Parquet tick dataset on Dask distributed: a local
cluster of worker processes by default, or any existing cluster.

>>> from vokutil.distributed import run
>>> summary = run("ticks/", "bars/", freq="1m", calendar="shfe.csv",
...               template="21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00; night=previous-trading-day")
>>> print(summary.text())
"""

try:
    import dask  # noqa: F401
    import distributed  # noqa: F401
    import tqdm  # noqa: F401
except ImportError as error:
    raise ImportError(f"vokutil.distributed needs {error.name}, which is not installed: "
                      "pip install 'vokutil[distributed]'") from error

from .dataset import InputFile, discover
from .mapping import Market, load_mapping, market
from .runner import DatasetOrderError, RunSummary, StrictError, run

__all__ = ["DatasetOrderError", "InputFile", "Market", "RunSummary", "StrictError", "discover",
           "load_mapping", "market", "run"]
