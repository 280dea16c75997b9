"""Time zones without the system's database: the zone files of the ``tzdata``
package are searched after the system's (or ``VOKUTIL_TZDIR``'s), as Python's
own ``zoneinfo`` does."""

import importlib.resources
import os

from . import _core


def _tzdata_directory():
    """The ``tzdata`` package's zoneinfo directory, or None without one."""
    try:
        path = str(importlib.resources.files("tzdata") / "zoneinfo")
    except (ImportError, TypeError):  # not installed, or not a directory package
        return None
    return path if os.path.isabs(path) and os.path.isdir(path) else None


def _add_tzdata():
    add = getattr(_core, "_add_zone_directory", None)  # absent from builds without zones
    path = _tzdata_directory()
    if add is not None and path is not None:
        add(path)


_add_tzdata()
