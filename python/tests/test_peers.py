"""The benchmark's peers (pandas, Polars, DuckDB) make exactly our bars on
its input; its smoke run checks that before it would time anything."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parents[2] / "bench" / "python" / "bench_bars.py"


def test_peers_make_our_bars(tmp_path):
    done = subprocess.run([sys.executable, str(BENCH), "--smoke", "--markdown-out",
                           str(tmp_path / "bench.md")], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "peers' bars equal vokutil's" in done.stdout
