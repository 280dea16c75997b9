"""The plotting example renders a non-empty PNG of the size asked for."""

from __future__ import annotations

import struct
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "plot_bars.py"


def png_size(path: Path) -> tuple:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def test_example_draws_a_png_of_the_right_size(tmp_path):
    ticks, png = tmp_path / "ticks.parquet", tmp_path / "day.png"
    done = subprocess.run([sys.executable, str(EXAMPLE), str(ticks), str(png), "--sample",
                           "--size", "900x500", "--freq", "5m"], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert png_size(png) == (900, 500)
    assert png.stat().st_size > 10_000  # candles drawn, not a blank canvas
    assert "bars of 20240315" in done.stdout


def test_example_refuses_to_overwrite_its_input(tmp_path):
    ticks = tmp_path / "ticks.parquet"
    done = subprocess.run([sys.executable, str(EXAMPLE), str(ticks), str(ticks)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "overwrite" in done.stderr
