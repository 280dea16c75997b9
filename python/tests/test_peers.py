"""The benchmark's peers (pandas, Polars, DuckDB) make exactly our bars on
its input; its smoke run checks that before it would time anything."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench" / "python" / "bench_bars.py"


def test_peers_make_our_bars(tmp_path):
    done = subprocess.run([sys.executable, str(BENCH), "--smoke", "--markdown-out",
                           str(tmp_path / "bench.md")], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "peers' bars equal vokutil's" in done.stdout


PEERS = BENCH.with_name("bench_peers.py")


def test_fastest_idioms_make_our_bars(tmp_path):
    # Each peer's fastest idiom, in its own pinned process at one thread.
    done = subprocess.run([sys.executable, str(PEERS), "--smoke", "--markdown-out",
                           str(tmp_path / "peers.md")], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "peers' bars equal vokutil's" in done.stdout
    assert "group_by_dynamic" in (tmp_path / "peers.md").read_text()


def _bench_peers():
    """The benchmark script, imported from its folder as a module."""
    import importlib

    if str(PEERS.parent) not in sys.path:
        sys.path.insert(0, str(PEERS.parent))
    return importlib.import_module(PEERS.stem)


def _bars(**columns):
    import numpy as np

    bars = {"ts": np.arange(3, dtype=np.int64) * 60_000_000_000,
            **{n: np.array([1.0, 2.0, 3.0]) for n in ("open", "high", "low", "close", "volume")}}
    bars.update(columns)
    rows = min(len(v) for v in bars.values())
    return {n: v[:rows] for n, v in bars.items()}


@pytest.mark.parametrize("changed, message", [
    ({}, None),
    ({"close": [1.0, 2.0, 3.5]}, "column close differs first at bar 2: 3.5 against 3.0"),
    ({"ts": [1, 60_000_000_000, 120_000_000_000]}, "column ts differs first at bar 0: 1 against 0"),
    ({"volume": [1.0, 2.0]}, "2 bars, not 3"),
])
def test_the_bars_check_names_what_differs(changed, message):
    import numpy as np

    got = _bars(**{n: np.asarray(v, dtype=np.int64 if n == "ts" else np.float64)
                   for n, v in changed.items()})
    assert _bench_peers().same_bars(got, _bars()) == message
